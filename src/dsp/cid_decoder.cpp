#include "src/dsp/cid_decoder.h"

#include "src/dsp/cid_coefficients.h"
#include "src/dsp/cid_run.h"
#include "src/dsp/q15.h"

#include <algorithm>

namespace tessic {

namespace {

// Mean magnitude that normalise_level lifts a weak input to.
constexpr int32_t kNormTarget = 2048;
// Newest history entries left out of the DC estimate: the filters' delay
// already carries the first mark bits in them.
constexpr std::size_t kHistoryTail = 12;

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
  zero_run = 0;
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

  const int16_t d = remove_dc(y, dc_offset);
  // A count that a caller set below 0 counts from 0, one above kSilentRun
  // as kSilentRun.
  zero_run = y != 0 ? 0 : std::min(std::max(zero_run, 0), kSilentRun - 1) + 1;
  if (level_is_low(d) || zero_run == kSilentRun) return receiving;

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

std::size_t cid_decoder::decode_run(const int16_t* x, std::size_t n, bool& ended, const kernel_table& kernels) {
  ended = false;
  if (n == 0) return 0;
  if (demod_hook) {
    ended = decode_sample(x[0]);
    return 1;
  }
  const std::size_t m = std::min<std::size_t>(n, TESSIC_BLOCK_SAMPLES);
  cid_run r(*this, x, m, kernels);
  r.front(0, r.chunks());
  cid_run::feedback_state f = r.feedback_start();
  std::size_t j = 0;
  for (; j + 4 <= m; j += 4) {  // unrolled: the state's two values swap roles instead of moving
    r.feedback_step(j, f);
    r.feedback_step(j + 1, f);
    r.feedback_step(j + 2, f);
    r.feedback_step(j + 3, f);
  }
  for (; j < m; ++j) r.feedback_step(j, f);
  r.middle(0, r.chunks());
  cid_run::clock_state c = r.back_start();
  j = r.back_span(0, m, c);
  if (j < m) {
    ended = r.finish(j, c);
    return j + 1;
  }
  r.commit(m, c);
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
