// The caller-ID block path as steps: cid_decoder::decode_run's work on one
// run of samples, split so that an owner can interleave the serial parts
// (the discriminator's feedback and the back half) with other stages' serial
// chains. decode_run itself is these steps in order:
//   cid_run r(dec, x, m);
//   r.front(0, r.chunks());              // normalisation, band-pass, feed-forward
//   auto f = r.feedback_start();
//   for j < m: r.feedback_step(j, f);    // discriminator feedback
//   r.middle(0, r.chunks());             // product, low-pass, offsets
//   auto c = r.back_start();
//   j = r.back_span(0, m, c);            // up to a step that needs the owner
//   if (j < m) ended = r.finish(j, c); else r.commit(m, c);
// The front half depends only on the raw samples, so it runs for the whole
// run at once in linear buffers that start with the older values the filters
// still need (taken from the delay lines). The back half runs on local
// copies of its state, with its per-sample tests (the level window, the sign
// change) formed ahead as bit masks: back_step takes one sample, back_span a
// span, jumping from one sample that changes more than the clock's counters
// to the next. Both stop at a sample whose step may call back (end of the
// preamble, end of the mark run, a stop bit) or that ends the message;
// finish() then brings the public fields up to date (commit), which then hold
// exactly what decode_sample leaves, and takes that step.
#pragma once

#include "src/dsp/cid_decoder.h"
#include "src/dsp/q15.h"
#include "src/dsp/kernels/kernel_table.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tessic {

class cid_run {
 public:
  // The filters run over the run's length rounded up to whole vectors (kPad);
  // the padding inputs are zero and the outputs they give are never used.
  static constexpr std::size_t kPad = 32;
  static constexpr std::size_t N = TESSIC_BLOCK_SAMPLES + kPad;

  // The vector stages run in chunks of kChunk samples (the padding unit), so
  // that an owner can spread them over its loop: front(q) before the
  // feedback steps of chunk q, middle(q) after them and before the back
  // half's steps of chunk q.
  static constexpr std::size_t kChunk = kPad;

  // A run of x[0..m), m <= TESSIC_BLOCK_SAMPLES: the older values the filters need,
  // from the decoder's delay lines.
  __attribute__((always_inline)) cid_run(cid_decoder& dec, const int16_t* x, std::size_t m, const kernel_table& kernels) noexcept
      : d_(dec), k_(kernels), m_(m) {
    pos0_ = static_cast<std::size_t>(d_.norm_pos) & 31;
    // The ring from slot pos0 on, oldest first: 32 values from a doubled
    // copy (fixed-size copies, no call).
    int16_t twice[64];
    std::memcpy(twice, d_.norm_ring, sizeof d_.norm_ring);
    std::memcpy(twice + 32, d_.norm_ring, sizeof d_.norm_ring);
    std::memcpy(raw_, twice + pos0_, sizeof d_.norm_ring);
    std::copy(x, x + m, raw_ + 32);
    k_.reverse_copy(d_.input_delay, 31, xn_);
    padded_ = (m + kPad - 1) / kPad * kPad;
    std::fill(xn_ + 31 + m, xn_ + 31 + padded_, int16_t{0});
    din_[0] = d_.disc_delay[2];
    din_[1] = d_.disc_delay[1];
    din_[2] = d_.disc_delay[0];
    vb_[0] = d_.disc_delay[4];
    vb_[1] = d_.disc_delay[3];
    k_.reverse_copy(d_.lowpass_delay, 15, lp_);
    std::fill(lp_ + 15 + m, lp_ + 15 + padded_, int16_t{0});
    // The clock masks' older samples: the level window's magnitudes (0..32768,
    // oldest first) and the clock's last d, which the first sample's sign
    // change is tested against. A window that a caller filled with other
    // values gets the first samples' level tests redone exactly (middle).
    uint32_t outside = 0;
#pragma GCC unroll 7
    for (std::size_t i = 0; i < 7; ++i) {
      const int32_t w = d_.level_window[6 - i];
      mag_[i] = static_cast<uint16_t>(w);
      outside |= static_cast<uint32_t>(w) > 32768u ? 1u : 0u;  // negative ones too
    }
    odd_window_ = outside != 0;
    dv_[0] = d_.prev_demod;
    // The zeros in a row before the run as the bits of samples -7..-1 (bit 6
    // the newest); kSilentRun of them stand for any longer run.
    zero_run0_ = std::clamp(d_.zero_run, 0, kSilentRun);
    zero_tail_ = (0x7Fu << (kSilentRun - zero_run0_)) & 0x7Fu;
    // Seven zeros make a window of seven |d0|, d0 the difference of y = 0:
    // where that is already low, the zero test adds nothing once the window
    // holds only the run's samples, so it is formed only for the first
    // word, and only if zeros were carried into the run (the older entries
    // of the window need not be their magnitudes).
    const int32_t d0 = cid_decoder::remove_dc(0, d_.dc_offset);
    zero_words_ = 7 * (d0 < 0 ? -d0 : d0) >= kLowLevelSum ? N / kChunk : zero_tail_ != 0 ? 1 : 0;
  }

  std::size_t chunks() const noexcept { return padded_ / kChunk; }

  // Chunks [q0, q1): level normalisation (a running magnitude sum over the
  // ring, oldest first, followed by the run), band-pass and the section's
  // feed-forward half, which is a 3-tap FIR over known inputs; only the
  // feedback half runs sample by sample (every product is cut to 16 bits and
  // the sums wrap, so the two halves may be summed apart).
  __attribute__((always_inline)) void front(std::size_t q0, std::size_t q1) noexcept {
    const std::size_t j0 = q0 * kChunk, j1 = m_ < q1 * kChunk ? m_ : q1 * kChunk, len = (q1 - q0) * kChunk;
    const int32_t norm_sum = static_cast<int32_t>(k_.magnitude_sum(raw_ + j0, 32));
    k_.normalise_block(raw_ + j0, norm_sum, xn_ + 31 + j0, j1 - j0);
    k_.fir_block(d_.input_coefs, 31, xn_ + 1 + j0, din_ + 3 + j0, len);
    k_.fir_block(d_.disc_coefs, 3, din_ + 1 + j0, ff_ + j0, len);
  }

  std::size_t size() const noexcept { return m_; }

  // The front half and the feedback of a run computed apart (the line batch
  // runs them ahead for several lines, the feedback side by side): what
  // front() and the feedback steps leave in the run's buffers.
  struct front_result {
    int16_t xn[31 + N];
    int16_t din[3 + N];
    int16_t vb[2 + N];  // by export_front: y2, y1, then the feed-forward half ff
  };
  // After front(0, chunks()): the buffers into out, the section's
  // feed-forward half in place of its outputs, which feedback_lines then
  // writes over it.
  void export_front(front_result& out) const noexcept {
    std::memcpy(out.xn, xn_, sizeof xn_);
    std::memcpy(out.din, din_, sizeof din_);
    out.vb[0] = vb_[0];
    out.vb[1] = vb_[1];
    std::memcpy(out.vb + 2, ff_, sizeof ff_);
  }
  // The feedback steps of count exported runs side by side (four lines'
  // chains interleaved, each with the run's own coefficients a1, a2):
  // feedback_step's arithmetic for samples 0..n-1.
  static void feedback_lines(front_result* const* runs, const int16_t (*const* coefs)[5], std::size_t count,
                             std::size_t n) noexcept {
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) feedback_group<4>(runs + j, coefs + j, n);
    // The one to three lines left, side by side too.
    switch (count - j) {
      case 3: feedback_group<3>(runs + j, coefs + j, n); break;
      case 2: feedback_group<2>(runs + j, coefs + j, n); break;
      case 1: feedback_group<1>(runs + j, coefs + j, n); break;
      default: break;
    }
  }
  // Takes the front half and the feedback from r, computed from what this
  // run's constructor read (the owner has checked that): front() and the
  // feedback steps are then not to be called.
  void adopt(const front_result& r) noexcept {
    std::memcpy(xn_, r.xn, sizeof xn_);
    std::memcpy(din_, r.din, sizeof din_);
    std::memcpy(vb_, r.vb, sizeof vb_);
    adopted_ = true;
  }
  bool adopted() const noexcept { return adopted_; }

  // The serial state of the steps, held by the owner (a local whose address
  // stays in the owner's loop, so that it lives in registers).
  // 16-bit values held widened, so that a step sign-extends only its own
  // output.
  struct feedback_state {
    int32_t c3, c4, y1, y2;
  };
  struct clock_state {
    int16_t prev;
    int32_t since, wait, bitno, alt_bit, alt_n, bit;
  };

  __attribute__((always_inline)) feedback_state feedback_start() const noexcept { return {d_.disc_coefs[3], d_.disc_coefs[4], vb_[1], vb_[0]}; }

  // The section's feedback half for sample j; j = 0, 1, ... in order.
  // The two products are q15_mul's (the operands are 16-bit values), and
  // cutting the sum once keeps the same low 16 bits as cutting each term.
  __attribute__((always_inline)) void feedback_step(std::size_t j, feedback_state& f) noexcept {
    const int16_t v = cut16(ff_[j] + ((f.y1 * f.c3) >> 15) + ((f.y2 * f.c4) >> 15));
    vb_[2 + j] = v;
    f.y2 = f.y1;
    f.y1 = v;
  }

  // Chunks [q0, q1), after their feedback steps, in order: the product with
  // the discriminator input, the low-pass filter, and the offset samples
  // with their magnitudes and the clock masks. The DC offset is fixed for the
  // run (only the end of the preamble sets it, and the run stops there), so
  // every d, its level window and its sign change against the sample before
  // are known ahead.
  __attribute__((always_inline)) void middle(std::size_t q0, std::size_t q1) noexcept {
    const std::size_t j0 = q0 * kChunk, j1 = m_ < q1 * kChunk ? m_ : q1 * kChunk, len = (q1 - q0) * kChunk;
    k_.mul_block(vb_ + 2 + j0, din_ + 3 + j0, lp_ + 15 + j0, j1 - j0);
    k_.fir_block(d_.lowpass_coefs, 15, lp_ + 1 + j0, y_ + j0, len);
    const bool zeros = q0 < zero_words_;
    k_.clock_masks(y_ + j0, d_.dc_offset, dv_ + 1 + j0, mag_ + 7 + j0, kLowLevelSum, low_ + q0, edge_ + q0,
                   zeros ? zero_ + q0 : nullptr, len);
    if (q0 == 0 && odd_window_) redo_first_level_tests();
    if (zeros) zero_run_test(q0, std::min(q1, zero_words_));
  }

  // The back half's starting state.
  __attribute__((always_inline)) clock_state back_start() const noexcept {
    return {d_.prev_demod, d_.since_edge, d_.decision_wait, d_.bit_number, d_.alt_last_bit, d_.alt_count, 0};
  }

  // The back half for sample j; j = 0, 1, ... in order, after middle() of
  // its chunk.
  // False: this sample's step may call back or ends the message; the owner
  // stops taking samples and calls finish(j).
  __attribute__((always_inline)) bool back_step(std::size_t j, clock_state& c) noexcept {
    if (low_at(j)) {
      if (d_.receiving) {
        stop_ = stop::message_end;
        return false;
      }
      return true;
    }
    // The sign change against the last sample with signal, which need not
    // be sample j - 1 (the edge mask's).
    const int16_t d = dv_[1 + j];
    if (cut16(q15_mul(d, c.prev)) < 0) {
      c.since = 0;
      c.wait = 4;
      c.bitno = 1;
    }
    c.prev = d;
    c.since += 1;
    c.wait -= 1;
    if (c.wait != 0) return true;
    c.wait = 1;
    const int32_t off = 20 * c.bitno - 3 * c.since;
    if (off >= 10 || off <= -10) return true;
    return decide(d, c);
  }

  // back_step for j = j0, j0 + 1, ... up to the first sample whose step
  // needs the owner, which it returns (the state as back_step leaves it
  // there), or j1 if every step in [j0, j1) went through. It goes from one
  // sample that changes more than the clock's counters to the next: a quiet
  // stretch while no message is being received changes nothing, and a
  // sample with signal that follows one with signal, is no sign change and
  // decides no bit only moves since_edge, decision_wait and prev_demod on.
  __attribute__((always_inline)) std::size_t back_span(std::size_t j, const std::size_t j1, clock_state& c) noexcept {
    while (j < j1) {
      // A plain step where the sample before may have been quiet: the first
      // one, and the first with signal after a quiet stretch.
      if (!back_step(j, c)) return j;
      if (low_at(j)) {  // so not receiving: the step would have stopped
        if (++j == j1) return j1;
        j = next_bit([this](std::size_t q) { return ~low_[q]; }, j, j1);
        continue;
      }
      // From here on every sample before j has signal, so the edge mask is
      // the sign change against the last one with signal. Each turn finds
      // the next event: a quiet sample, a sign change, or the decision.
      // e: the next quiet sample or sign change at or after j, found again
      // only once j has passed it (a decision before it leaves it standing).
      std::size_t e = 0;
      for (++j;;) {
        if (e < j) e = j < j1 ? next_bit([this](std::size_t q) { return low_[q] | edge_[q]; }, j, j1) : j1;
        // With w = wait after sample j - 1, the first test comes at sample
        // j - 1 + w with since + w (off is the plain step's own expression
        // there); a test that fails with off >= 10 repeats each sample with
        // off 3 lower, so the decision comes (off - 7) / 3 samples later;
        // with off <= -10 no test passes before the next sign change.
        std::size_t t = e;
        bool decides = false;
        const int32_t w = c.wait;
        if (w >= 1) {
          const int32_t off = 20 * c.bitno - 3 * (c.since + w);
          if (off > -10) {
            const uint32_t at = static_cast<uint32_t>(w) + (off < 10 ? 0u : static_cast<uint32_t>(off - 7) / 3u);
            if (at <= e - j) {  // the decision, sample j - 1 + at, comes before e
              t = j - 1 + at;
              decides = true;
            }
          }
        }
        // Samples j..t - 1 only count.
        const auto g = static_cast<int32_t>(t - j);
        if (g != 0) {
          c.since += g;
          c.wait = w < 1 ? w - g : g < w ? w - g : 1;  // a test that failed leaves 1
          c.prev = dv_[t];                              // d of sample t - 1
        }
        if (t == j1) return j1;
        const int16_t d = dv_[1 + t];
        if (decides) {  // the test at t passes
          c.prev = d;
          c.since += 1;
          if (!decide(d, c)) return t;
        } else if (low_at(t)) {
          if (d_.receiving) {
            stop_ = stop::message_end;
            return t;
          }
          j = t;  // quiet from t on
          break;
        } else {  // a sign change: the clock restarts, and its first test is three samples on
          c.prev = d;
          c.since = 1;
          c.wait = 3;
          c.bitno = 1;
        }
        j = t + 1;
      }
      // A quiet stretch from j.
      if (++j == j1) return j1;
      j = next_bit([this](std::size_t q) { return ~low_[q]; }, j, j1);
    }
    return j1;
  }

  // The step that back_step(j) refused: the state after j + 1 samples into
  // the public fields, then the step itself, which may call back (an
  // exception from the callback leaves the fields as decode_sample would).
  // Returns true where the message ended (the owner must call reset()).
  bool finish(std::size_t j, const clock_state& c) {
    commit(j + 1, c);
    switch (stop_) {
      case stop::message_end: return true;
      case stop::seizure: d_.detect_seizure(c.bit); return false;
      case stop::mark_end: d_.count_mark_run(c.bit); return false;
      case stop::stop_bit: return d_.assemble_bit(c.bit);
    }
    return false;
  }

  // The state after the first k samples of the run into the public fields.
  // Every commit counts from the start of the run (pos0_), so a later one
  // simply supersedes an earlier one.
  void commit(std::size_t k, const clock_state& c) noexcept {
    // After k samples the ring holds raw_[k..k + 32), oldest first, from
    // slot pos = pos0 + k (modulo 32) on: slot s holds raw_[k + (s - pos) % 32],
    // entry (32 - pos) % 32 + s of a doubled copy.
    const std::size_t pos = (pos0_ + k) & 31;
    int16_t twice[64];
    std::memcpy(twice, raw_ + k, sizeof d_.norm_ring);
    std::memcpy(twice + 32, raw_ + k, sizeof d_.norm_ring);
    std::memcpy(d_.norm_ring, twice + ((32 - pos) & 31), sizeof d_.norm_ring);
    d_.norm_pos = static_cast<int32_t>(pos);
    k_.reverse_copy(xn_ + k, 31, d_.input_delay);
    d_.disc_delay[0] = din_[2 + k];
    d_.disc_delay[1] = din_[1 + k];
    d_.disc_delay[2] = din_[k];
    d_.disc_delay[3] = vb_[1 + k];
    d_.disc_delay[4] = vb_[k];
    k_.reverse_copy(lp_ + k, 15, d_.lowpass_delay);
    // Newest first; entries still from before the run (i >= k) move down
    // by k as they are, from the top so that none is overwritten first.
#pragma GCC unroll 7
    for (std::size_t i = 7; i-- > 0;) d_.level_window[i] = i >= k ? d_.level_window[i - k] : int32_t{mag_[k + 6 - i]};
    // The zeros in a row up to sample k - 1, continuing the count from
    // before the run where every sample of the run was 0.
    if (k != 0) {
      std::size_t zeros = 0;
      while (zeros < static_cast<std::size_t>(kSilentRun) && zeros < k && y_[k - 1 - zeros] == 0) ++zeros;
      d_.zero_run = zeros == k ? std::min(zero_run0_ + static_cast<int32_t>(k), kSilentRun) : static_cast<int32_t>(zeros);
    }
    d_.prev_demod = c.prev;
    d_.since_edge = c.since;
    d_.decision_wait = c.wait;
    d_.bit_number = c.bitno;
    d_.alt_last_bit = c.alt_bit;
    d_.alt_count = c.alt_n;
    if (!d_.dc_fixed && hist_from_ < k) {
      std::lock_guard<std::mutex> guard(d_.history_lock);
      d_.lowpass_history.append(y_ + hist_from_, k - hist_from_);
    }
    hist_from_ = k;
  }

  static constexpr int32_t kLowLevelSum = cid_decoder::kLowLevelSum;
  static_assert(kLowLevelSum >= 1 && kLowLevelSum <= 65535, "the clock masks' level test");
  static constexpr int32_t kSilentRun = cid_decoder::kSilentRun;
  static constexpr int32_t kMinAlternations = cid_decoder::kMinAlternations;
  static constexpr int32_t kMinMarkRun = cid_decoder::kMinMarkRun;

 private:
  template <std::size_t G>
  __attribute__((always_inline)) static void feedback_group(front_result* const* runs, const int16_t (*const* coefs)[5],
                                                            std::size_t n) noexcept {
    int32_t y1[G], y2[G], c3[G], c4[G];
    int16_t* vb[G];
    for (std::size_t g = 0; g < G; ++g) {
      vb[g] = runs[g]->vb;
      y2[g] = runs[g]->vb[0];
      y1[g] = runs[g]->vb[1];
      c3[g] = (*coefs[g])[3];
      c4[g] = (*coefs[g])[4];
    }
    for (std::size_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) {
        const int16_t v = cut16(vb[g][2 + i] + ((y1[g] * c3[g]) >> 15) + ((y2[g] * c4[g]) >> 15));
        vb[g][2 + i] = v;
        y2[g] = y1[g];
        y1[g] = v;
      }
    }
  }

  // The level tests of samples 0..5, whose windows reach into the one
  // before the run, from the window's own values (the decoder writes only
  // magnitudes there; sums are formed wide so that no value overflows).
  void redo_first_level_tests() noexcept {
    for (std::size_t j = 0; j < 6 && j < m_; ++j) {
      int64_t sum = 0;
      for (std::size_t t = 0; t <= j; ++t) sum += mag_[7 + t];
      for (std::size_t s = 1; s <= 6 - j; ++s) sum += d_.level_window[s - 1];  // sample -s
      const uint32_t bit = 1u << j;
      low_[0] = sum < kLowLevelSum ? low_[0] | bit : low_[0] & ~bit;
    }
  }

  // Words [q0, q1): a sample that ends kSilentRun zeros of y in a row is
  // low too. With bits 0..6 the seven samples before the word, bit 7 + i of
  // v & v << 1 marks two zeros in a row ending at sample i, of that & itself
  // << 2 four, of that & itself << 3 seven.
  __attribute__((always_inline)) void zero_run_test(std::size_t q0, std::size_t q1) noexcept {
    static_assert(kSilentRun == 7, "the run test below");
    uint32_t tail = zero_tail_;
    for (std::size_t q = q0; q < q1; ++q) {
      const uint32_t z = zero_[q];
      uint64_t v = static_cast<uint64_t>(z) << 7 | tail;
      v &= v << 1;
      v &= v << 2;
      v &= v << 3;
      low_[q] |= static_cast<uint32_t>(v >> 7);
      tail = z >> 25;
    }
    zero_tail_ = tail;
  }

  // The decision at a sample with d whose test passed: the next bit's
  // number, the bit, and the receivers' steps that call nobody. False: this
  // step may call back or ends the message (stop_ says which).
  __attribute__((always_inline)) bool decide(int16_t d, clock_state& c) noexcept {
    c.bitno += 1;
    cid_decoder::rebase_clock(c.bitno, c.since);
    c.wait = 4;
    c.bit = d > 0 ? 1 : 0;

    if (!d_.seizure_found) {
      if (c.bit != c.alt_bit) {
        c.alt_n += 1;
        c.alt_bit = c.bit;
        return true;
      }
      if (c.alt_n < kMinAlternations) {
        c.alt_n = 0;
        return true;
      }
      stop_ = stop::seizure;  // the preamble ends here: DC estimate, OnLowPassMark
      return false;
    }
    // Most decisions only count a mark or shift a data bit in: those steps
    // touch nothing but their own fields and call nobody, so they run without
    // a commit. Only the end of the mark run (OnFoundCarrier) and a stop bit
    // (OnCidData, and the 300th character) need the state brought up to date.
    // They are count_mark_run's and assemble_bit's steps that call nobody,
    // inline, so that the owner's loop makes no call.
    if (!d_.mark_found) {
      if (c.bit == 1) {
        d_.mark_run += 1;
        return true;
      }
      if (d_.mark_run < kMinMarkRun) {
        d_.mark_run = 0;
        return true;
      }
      stop_ = stop::mark_end;
      return false;
    }
    if (d_.frame_pos != 9) {
      // A data bit, the start bit or an idle mark; never the stop bit.
      d_.receiving = true;
      d_.frame_pos += 1;
      if (d_.frame_pos == 1 && c.bit == 1) {
        d_.frame_pos = 0;  // idle mark between characters: wait for a start bit
        return true;
      }
      // Data bits enter at bit 9 and move down.
      if (c.bit == 1) d_.shift_reg = static_cast<uint16_t>(d_.shift_reg + 0x200);
      d_.shift_reg = static_cast<uint16_t>(d_.shift_reg >> 1);
      return true;
    }
    stop_ = stop::stop_bit;
    return false;
  }

  bool low_at(std::size_t j) const noexcept { return (low_[j / 32] >> (j % 32) & 1u) != 0; }

  // The first sample in [j, lim) whose bit is set in word(q), the 32-bit
  // word of samples 32q..32q + 31, or lim; j < lim.
  template <class Word>
  __attribute__((always_inline)) static std::size_t next_bit(Word word, std::size_t j, std::size_t lim) noexcept {
    std::size_t q = j / 32;
    uint32_t v = word(q) & (~0u << (j % 32));
    while (v == 0) {
      if (++q * 32 >= lim) return lim;
      v = word(q);
    }
    const std::size_t t = q * 32 + static_cast<std::size_t>(std::countr_zero(v));
    return t < lim ? t : lim;
  }

  enum class stop : uint8_t { message_end, seizure, mark_end, stop_bit };

  cid_decoder& d_;
  const kernel_table& k_;
  std::size_t m_;
  std::size_t pos0_ = 0;
  std::size_t padded_ = 0;
  std::size_t hist_from_ = 0;  // first y not yet appended to the history
  bool odd_window_ = false;    // the level window held values other than magnitudes
  bool adopted_ = false;       // front half and feedback taken from a front_result
  int32_t zero_run0_ = 0;      // the decoder's zero_run before the run, 0..kSilentRun
  uint32_t zero_tail_ = 0;     // samples -7..-1 of the next word to test (bit 6 the newest): y == 0
  std::size_t zero_words_ = 0;  // the zero test is formed for words [0, zero_words_)

  stop stop_ = stop::message_end;

  int16_t raw_[32 + TESSIC_BLOCK_SAMPLES];
  int16_t xn_[31 + N];  // 31 older normalised inputs, then the run's
  int16_t din_[3 + N];  // discriminator input x2, x1, x0 (older), then the run's
  int16_t vb_[2 + N];   // section outputs y2, y1 (older), then the run's
  int16_t lp_[15 + N];  // 15 older low-pass inputs, then the run's
  int16_t y_[N];        // demodulated output
  int16_t ff_[N];       // the section's feed-forward half
  int16_t dv_[1 + N];    // the clock's last d, then the run's y less the offset
  uint16_t mag_[7 + N];  // level window, oldest first, then |d| (0..32768)
  // Bit j % 32 of word j / 32: sample j's level window is below
  // kLowLevelSum or it ends kSilentRun zeros of y in a row (low_), its d and
  // the one before differ in sign (edge_), its y is 0 (zero_).
  uint32_t low_[N / kChunk];
  uint32_t edge_[N / kChunk];
  uint32_t zero_[N / kChunk];
};

}  // namespace tessic
