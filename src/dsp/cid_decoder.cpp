#include "src/dsp/cid_decoder.h"

#include "src/dsp/cid_coefficients.h"
#include "src/dsp/q15.h"

#include <algorithm>

namespace tessic {

namespace {

// Mean magnitude that normalise_level lifts a weak input to.
constexpr int32_t kNormTarget = 2048;
// Seven magnitudes summed below this (a mean below 20) mean no signal.
constexpr int32_t kLowLevelSum = 140;
constexpr int32_t kMinAlternations = 100;
constexpr int32_t kMinMarkRun = 20;
// Newest history entries left out of the DC estimate: the filters' delay
// already carries the first mark bits in them.
constexpr std::size_t kHistoryTail = 12;

// The bit clock's counters grow together, about 1200 and 8000 a second, for
// as long as no sign change restarts them; only 20 * bit_number - 3 *
// since_edge decides anything. Once bit_number passes kClockRebase both move
// back by the same 3 : 20 step, which leaves that difference and every
// decision as they were, and keeps 20 * bit_number far from the 32-bit limit
// that some 25 hours of an unbroken tone would otherwise overflow.
constexpr int32_t kClockRebase = 1 << 24;
constexpr int32_t kClockRebaseStep = 1 << 20;

inline void rebase_clock(int32_t& bit_number, int32_t& since_edge) {
  if (bit_number > kClockRebase) {
    bit_number -= 3 * kClockRebaseStep;
    since_edge -= 20 * kClockRebaseStep;
  }
}

// FIR by the filters' rule: every q15 product cut to 16 bits and added to a
// 16-bit accumulator that wraps.
template <std::size_t N>
int16_t fir(const int16_t (&coefs)[N], const int16_t (&delay)[N]) {
  int16_t acc = 0;
  for (std::size_t k = 0; k < N; ++k) acc = cut16(acc + cut16(q15_mul(coefs[k], delay[k])));
  return acc;
}

// Moves every entry one place toward the old end and stores x as entry 0.
template <class T, std::size_t N>
void shift_in(T (&line)[N], T x) {
  std::copy_backward(line, line + N - 1, line + N);
  line[0] = x;
}

}  // namespace

void cid_decoder::history_ring::push_back(int16_t y) noexcept {
  if (count_ == kCapacity) {
    data_[head_] = y;  // overwrite the oldest; the next one becomes the oldest
    head_ = (head_ + 1) % kCapacity;
  } else {
    data_[(head_ + count_) % kCapacity] = y;
    ++count_;
  }
}

void cid_decoder::history_ring::append(const int16_t* y, std::size_t n) noexcept {
  if (n >= kCapacity) {  // only the latest kCapacity stay
    y += n - kCapacity;
    n = kCapacity;
  }
  // From the next free (or oldest) slot to the end of the storage, then on
  // from its start.
  const std::size_t tail = (head_ + count_) % kCapacity;
  const std::size_t first = n < kCapacity - tail ? n : kCapacity - tail;
  std::copy(y, y + first, data_ + tail);
  std::copy(y + first, y + n, data_);
  const std::size_t total = count_ + n;
  if (total > kCapacity) head_ = (head_ + (total - kCapacity)) % kCapacity;
  count_ = total > kCapacity ? kCapacity : total;
}

cid_decoder::cid_decoder() {
  std::copy(std::begin(kCidInputCoefs), std::end(kCidInputCoefs), input_coefs);
  std::copy(std::begin(kCidDiscCoefs), std::end(kCidDiscCoefs), disc_coefs);
  std::copy(std::begin(kCidLowpassCoefs), std::end(kCidLowpassCoefs), lowpass_coefs);
}

cid_decoder::~cid_decoder() = default;

bool cid_decoder::decode_sample(int16_t x) {
  const int16_t xn = normalise_level(x);
  const int16_t y31 = filter_input(xn);
  const int16_t y5 = discriminate(y31);
  return decode_demodulated(filter_lowpass(y5));
}

void cid_decoder::reset() {
  std::fill(std::begin(message_bytes), std::end(message_bytes), uint8_t{0});
  std::fill(std::begin(input_delay), std::end(input_delay), int16_t{0});
  std::fill(std::begin(disc_delay), std::end(disc_delay), int16_t{0});
  std::fill(std::begin(lowpass_delay), std::end(lowpass_delay), int16_t{0});
  seizure_found = false;
  mark_found = false;
  receiving = false;
  alt_last_bit = 0;
  alt_count = 0;
  mark_run = 0;
  byte_count = 0;
  since_edge = 0;
  decision_wait = 4;
  bit_number = 1;
  frame_pos = 1;
  prev_demod = 0;
  shift_reg = 0;
  norm_pos = 0;
  std::fill(std::begin(norm_ring), std::end(norm_ring), int16_t{0x0808});
  std::fill(std::begin(level_window), std::end(level_window), 0);
  dc_offset = 8;
  dc_fixed = false;
  {
    std::lock_guard<std::mutex> guard(history_lock);
    lowpass_history.clear();
  }
  OnCidReset();
}

// Plug-in: the tool resets the decoder itself as part of initialising its
// decoders, so the base handler has nothing of its own to do.
void cid_decoder::on_plug_in() {}
void cid_decoder::on_line_ringing() { reset(); }
// A line reset leaves a message in progress alone; ringing, ring cancel and
// hook off are the events that start the decoder afresh.
void cid_decoder::on_line_reset() {}
void cid_decoder::on_ring_cancel() { reset(); }
void cid_decoder::on_line_hook_off() { reset(); }

void cid_decoder::OnCidData(uint8_t) {}
void cid_decoder::OnDemodSample(int16_t) {}
void cid_decoder::OnLowPassMark(int16_t) {}
void cid_decoder::OnFoundCarrier(int32_t) {}
void cid_decoder::OnCidReset() {}

int16_t cid_decoder::normalise_level(int16_t x) {
  norm_ring[norm_pos] = x;
  norm_pos = norm_pos == 31 ? 0 : norm_pos + 1;

  int32_t sum = 0;
  for (const int16_t v : norm_ring) sum += q15_abs(v);
  // The mean magnitude reaches 32768 once the ring holds only -32768; it is
  // kept in 32 bits, since cut to 16 it would read as a negative divisor.
  int32_t level = sum >> 5;
  if (level == 0) level = 1;
  if (level >= kNormTarget) return x;

  // Below the target the level fits 16 bits (1..2047), and q15_mul(2048, m)
  // is m >> 4: the magnitude loses its low four bits and is scaled by
  // 2048 / level, saturating at 32767.
  const int16_t divisor = cut16(level);
  if (x > 0) return q15_div(cut16(q15_mul(kNormTarget, x)), divisor);
  const int16_t m = cut16(-x);  // -32768 stays -32768 and ends up as 0
  return cut16(-q15_div(cut16(q15_mul(kNormTarget, m)), divisor));
}

int16_t cid_decoder::filter_input(int16_t x) {
  shift_in(input_delay, x);
  return fir(input_coefs, input_delay);
}

int16_t cid_decoder::discriminate(int16_t x) {
  disc_delay[2] = disc_delay[1];
  disc_delay[1] = disc_delay[0];
  disc_delay[0] = x;
  int16_t v = 0;
  for (std::size_t k = 0; k < 5; ++k) v = cut16(v + cut16(q15_mul(disc_delay[k], disc_coefs[k])));
  disc_delay[4] = disc_delay[3];
  disc_delay[3] = v;
  // The section's output times its input: the slowly varying part of the
  // product follows the section's phase at the tone's frequency.
  return cut16(q15_mul(v, x));
}

int16_t cid_decoder::filter_lowpass(int16_t x) {
  shift_in(lowpass_delay, x);
  return fir(lowpass_coefs, lowpass_delay);
}

bool cid_decoder::decode_demodulated(int16_t y) {
  // Hand-off: y before DC removal, to the hook and, until the estimate, to
  // the history.
  OnDemodSample(y);
  if (!dc_fixed) {
    std::lock_guard<std::mutex> guard(history_lock);
    lowpass_history.push_back(y);
  }

  const int16_t d = cut16(static_cast<int32_t>(y) - dc_offset);
  if (level_is_low(d)) return receiving;

  // Bit clock. A negative 16-bit product means opposite signs (or both
  // -32768, whose product wraps to -32768): a bit boundary.
  if (cut16(q15_mul(d, prev_demod)) < 0) {
    since_edge = 0;
    decision_wait = 4;
    bit_number = 1;
  }
  prev_demod = d;
  since_edge += 1;
  decision_wait -= 1;
  if (decision_wait != 0) return false;
  decision_wait = 1;  // a failed test is repeated at the next sample
  // At 20/3 samples per bit, decide at the sample nearest each bit's middle.
  const int32_t off = 20 * bit_number - 3 * since_edge;
  if (off >= 10 || off <= -10) return false;
  bit_number += 1;
  rebase_clock(bit_number, since_edge);
  decision_wait = 4;
  const int32_t bit = d > 0 ? 1 : 0;

  if (!seizure_found) {
    detect_seizure(bit);
    return false;
  }
  if (!mark_found) {
    count_mark_run(bit);
    return false;
  }
  return assemble_bit(bit);
}

// ---------------------------------------------------------------- block path
//
// The run's front half goes into linear buffers that start with the older
// values the filters still need (taken from the delay lines), so the FIRs run
// over the whole run at once. The back half runs sample by sample on local
// copies of its state. Whenever a back-half step may call back, and at the
// end, commit() writes the state after the samples consumed so far into the
// public fields, which then hold exactly what decode_sample leaves.

namespace {

// The filters run over the run's length rounded up to whole vectors (kPad);
// the padding inputs are zero and the outputs they give are never used.
constexpr std::size_t kPad = 32;

struct run_buffers {
  static constexpr std::size_t N = TESSIC_BLOCK_SAMPLES + kPad;
  int16_t xn[31 + N];  // 31 older normalised inputs, then the run's
  int16_t din[3 + N];  // discriminator input x2, x1, x0 (older), then the run's
  int16_t vb[2 + N];   // section outputs y2, y1 (older), then the run's
  int16_t lp[15 + N];  // 15 older low-pass inputs, then the run's
  int16_t y[N];        // demodulated output
};

}  // namespace

std::size_t cid_decoder::decode_run(const int16_t* x, std::size_t n, bool& ended, const kernel_table& kernels) {
  ended = false;
  if (n == 0) return 0;
  if (demod_hook) {
    ended = decode_sample(x[0]);
    return 1;
  }
  const std::size_t m = std::min<std::size_t>(n, TESSIC_BLOCK_SAMPLES);
  run_buffers b;

  // Level normalisation with a running magnitude sum over the ring (oldest
  // first) followed by the run.
  const std::size_t pos0 = static_cast<std::size_t>(norm_pos) & 31;
  int16_t raw[32 + TESSIC_BLOCK_SAMPLES];
  std::copy(norm_ring + pos0, norm_ring + 32, raw);
  std::copy(norm_ring, norm_ring + pos0, raw + (32 - pos0));
  const int32_t norm_sum = static_cast<int32_t>(kernels.magnitude_sum(raw, 32));
  std::copy(x, x + m, raw + 32);
  kernels.reverse_copy(input_delay, 31, b.xn);
  kernels.normalise_block(raw, norm_sum, b.xn + 31, m);

  const std::size_t padded = (m + kPad - 1) / kPad * kPad;
  std::fill(b.xn + 31 + m, b.xn + 31 + padded, int16_t{0});
  kernels.fir_block(input_coefs, 31, b.xn + 1, b.din + 3, padded);

  b.din[0] = disc_delay[2];
  b.din[1] = disc_delay[1];
  b.din[2] = disc_delay[0];
  b.vb[0] = disc_delay[4];
  b.vb[1] = disc_delay[3];
  kernels.reverse_copy(lowpass_delay, 15, b.lp);
  // The section's feed-forward half is a 3-tap FIR over known inputs; only
  // the feedback half runs sample by sample (every product is cut to 16 bits
  // and the sums wrap, so the two halves may be summed apart).
  int16_t ff[TESSIC_BLOCK_SAMPLES + kPad];
  kernels.fir_block(disc_coefs, 3, b.din + 1, ff, padded);
  {
    const int16_t c3 = disc_coefs[3], c4 = disc_coefs[4];
    int16_t y1 = b.vb[1], y2 = b.vb[0];
    for (std::size_t j = 0; j < m; ++j) {
      int16_t v = cut16(ff[j] + cut16(q15_mul(y1, c3)));
      v = cut16(v + cut16(q15_mul(y2, c4)));
      b.vb[2 + j] = v;
      y2 = y1;
      y1 = v;
    }
  }

  // The product with the discriminator input depends on no later value.
  kernels.mul_block(b.vb + 2, b.din + 3, b.lp + 15, m);
  std::fill(b.lp + 15 + m, b.lp + 15 + padded, int16_t{0});
  kernels.fir_block(lowpass_coefs, 15, b.lp + 1, b.y, padded);

  // Back half on local state. The offset is fixed for the run (only the end
  // of the preamble sets it, and the run returns there), so every d and its
  // magnitude are known ahead. mag holds the level window's magnitudes,
  // oldest first, then the run's: before sample j the window is
  // mag[j..j + 6], and win_sum is its sum.
  int16_t dv[run_buffers::N];
  int32_t mag[7 + run_buffers::N];
  for (std::size_t i = 0; i < 7; ++i) mag[i] = level_window[6 - i];
  int32_t win_sum = 0;
  for (std::size_t i = 0; i < 7; ++i) win_sum += mag[i];
  kernels.offset_magnitudes(b.y, dc_offset, dv, mag + 7, m);
  int16_t prev = prev_demod;
  int32_t since = since_edge, wait = decision_wait, bitno = bit_number;
  int32_t alt_bit = alt_last_bit, alt_n = alt_count;
  std::size_t hist_from = 0;  // first y not yet appended to the history

  // Every commit counts from the start of the run (pos0), so a later one
  // simply supersedes an earlier one.
  auto commit = [&](std::size_t k) {
    // The last min(k, 32) samples go into the ring from slot pos0 + k - 32 on
    // (modulo 32): at most two pieces.
    const std::size_t from = k > 32 ? k - 32 : 0, at = (pos0 + from) & 31, first = std::min<std::size_t>(k - from, 32 - at);
    std::copy(x + from, x + from + first, norm_ring + at);
    std::copy(x + from + first, x + k, norm_ring);
    norm_pos = static_cast<int32_t>((pos0 + k) & 31);
    kernels.reverse_copy(b.xn + k, 31, input_delay);
    disc_delay[0] = b.din[2 + k];
    disc_delay[1] = b.din[1 + k];
    disc_delay[2] = b.din[k];
    disc_delay[3] = b.vb[1 + k];
    disc_delay[4] = b.vb[k];
    kernels.reverse_copy(b.lp + k, 15, lowpass_delay);
    for (std::size_t i = 0; i < 7; ++i) level_window[i] = mag[k + 6 - i];  // newest first
    prev_demod = prev;
    since_edge = since;
    decision_wait = wait;
    bit_number = bitno;
    alt_last_bit = alt_bit;
    alt_count = alt_n;
    if (!dc_fixed && hist_from < k) {
      std::lock_guard<std::mutex> guard(history_lock);
      lowpass_history.append(b.y + hist_from, k - hist_from);
    }
    hist_from = k;
  };

  for (std::size_t j = 0; j < m; ++j) {
    const int16_t d = dv[j];
    win_sum += mag[7 + j] - mag[j];
    if (win_sum < kLowLevelSum) {
      if (receiving) {
        commit(j + 1);
        ended = true;
        return j + 1;
      }
      continue;
    }
    if (cut16(q15_mul(d, prev)) < 0) {
      since = 0;
      wait = 4;
      bitno = 1;
    }
    prev = d;
    since += 1;
    wait -= 1;
    if (wait != 0) continue;
    wait = 1;
    const int32_t off = 20 * bitno - 3 * since;
    if (off >= 10 || off <= -10) continue;
    bitno += 1;
    rebase_clock(bitno, since);
    wait = 4;
    const int32_t bit = d > 0 ? 1 : 0;

    if (!seizure_found) {
      if (bit != alt_bit) {
        alt_n += 1;
        alt_bit = bit;
        continue;
      }
      if (alt_n < kMinAlternations) {
        alt_n = 0;
        continue;
      }
      commit(j + 1);
      detect_seizure(bit);  // the preamble ends here: DC estimate, OnLowPassMark
      return j + 1;
    }
    // Most decisions only count a mark or shift a data bit in: those steps
    // touch nothing but their own fields and call nobody, so they run without
    // a commit. Only the end of the mark run (OnFoundCarrier) and a stop bit
    // (OnCidData, and the 300th character) need the state brought up to date.
    if (!mark_found) {
      if (bit == 1 || mark_run < kMinMarkRun) {
        count_mark_run(bit);
        continue;
      }
      commit(j + 1);
      count_mark_run(bit);
      return j + 1;
    }
    if (frame_pos != 9) {
      assemble_bit(bit);  // false: only the stop bit can end a message
      continue;
    }
    commit(j + 1);
    ended = assemble_bit(bit);
    return j + 1;
  }
  commit(m);
  return m;
}

bool cid_decoder::level_is_low(int16_t d) {
  shift_in(level_window, q15_abs(d));
  int32_t sum = 0;
  for (const int32_t m : level_window) sum += m;
  return sum < kLowLevelSum;
}

void cid_decoder::detect_seizure(int32_t bit) {
  if (bit != alt_last_bit) {
    alt_count += 1;
    alt_last_bit = bit;
    return;
  }
  if (alt_count < kMinAlternations) {
    alt_count = 0;
    return;
  }
  seizure_found = true;

  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> guard(history_lock);
    n = lowpass_history.size();
    if (n > kHistoryTail) n -= kHistoryTail;
    if (n > 0) {
      int32_t sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += lowpass_history[i];
      dc_offset = cut16(sum / static_cast<int32_t>(n));  // truncates toward zero
      dc_fixed = true;
    }
  }
  if (n > 0) OnLowPassMark(dc_offset);
}

void cid_decoder::count_mark_run(int32_t bit) {
  if (bit == 1) {
    mark_run += 1;
  } else if (mark_run >= kMinMarkRun) {
    // This space is the first character's start bit.
    mark_found = true;
    OnFoundCarrier(mark_run);
  } else {
    mark_run = 0;
  }
}

bool cid_decoder::assemble_bit(int32_t bit) {
  receiving = true;
  frame_pos += 1;
  if (frame_pos == 10) {  // stop bit, not examined
    frame_pos = 0;
    byte_count += 1;
    const auto ch = static_cast<uint8_t>(shift_reg >> 1);
    OnCidData(ch);
    if (byte_count >= kMaxCharacters) return true;
    message_bytes[byte_count - 1] = ch;
    shift_reg = 0;
    return false;
  }
  if (frame_pos == 1 && bit == 1) {
    frame_pos = 0;  // idle mark between characters: wait for a start bit
    return false;
  }
  // Data bits enter at bit 9 and move down; after the start bit and eight
  // data bits the register holds twice the character.
  if (bit == 1) shift_reg = static_cast<uint16_t>(shift_reg + 0x200);
  shift_reg = static_cast<uint16_t>(shift_reg >> 1);
  return false;
}

}  // namespace tessic
