// Every public field of each stage, compared between two objects (a plain
// one and a block-path one): the fast-path and schedule tests demand that
// they agree after every run.
#pragma once

#include "src/dsp/cid_decoder.h"
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/voice_agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tessic::testing {

// Both arguments bind as references to arrays of one length N, so arrays of different lengths or
// bare pointers do not compile.
template <class A, std::size_t N>
inline bool same_array(const A (&a)[N], const A (&b)[N]) { return std::equal(a, a + N, b); }

// Returns from the enclosing function at the first mismatch, so it works only where the two
// objects are named a and b. The unary plus promotes small integers, so a uint8_t of 65 prints as
// 65 and not as a letter.
#define TESSIC_SAME(f) \
  if (!(a.f == b.f)) return ::testing::AssertionFailure() << #f " differs: " << +a.f << " vs " << +b.f
#define TESSIC_SAME_ARRAY(f) \
  if (!same_array(a.f, b.f)) return ::testing::AssertionFailure() << #f " differs"

inline ::testing::AssertionResult same_cid_state(const cid_decoder& a, const cid_decoder& b) {
  // The sizes must agree first, because the loop below indexes b up to the size of a.
  if (a.lowpass_history.size() != b.lowpass_history.size()) return ::testing::AssertionFailure() << "history size";
  // Index 0 is the oldest entry even after the ring has wrapped, so this compares contents in time
  // order.
  for (std::size_t i = 0; i < a.lowpass_history.size(); ++i)
    if (a.lowpass_history[i] != b.lowpass_history[i]) return ::testing::AssertionFailure() << "history entry " << i;
  TESSIC_SAME(dc_offset); TESSIC_SAME(dc_fixed);
  TESSIC_SAME_ARRAY(input_coefs); TESSIC_SAME_ARRAY(disc_coefs); TESSIC_SAME_ARRAY(lowpass_coefs);
  TESSIC_SAME_ARRAY(message_bytes); TESSIC_SAME_ARRAY(level_window); TESSIC_SAME(zero_run); TESSIC_SAME_ARRAY(input_delay);
  TESSIC_SAME_ARRAY(disc_delay); TESSIC_SAME_ARRAY(lowpass_delay);
  TESSIC_SAME(seizure_found); TESSIC_SAME(mark_found); TESSIC_SAME(receiving);
  TESSIC_SAME(alt_last_bit); TESSIC_SAME(alt_count); TESSIC_SAME(mark_run); TESSIC_SAME(byte_count);
  // The clock counters must match exactly: bit_number 3 higher with since_edge 20 higher decides
  // on the same samples, yet fails here.
  TESSIC_SAME(since_edge); TESSIC_SAME(decision_wait); TESSIC_SAME(bit_number); TESSIC_SAME(frame_pos);
  TESSIC_SAME(prev_demod); TESSIC_SAME(shift_reg); TESSIC_SAME(norm_pos); TESSIC_SAME_ARRAY(norm_ring);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_dtmf_state(const dtmf_decoder& a, const dtmf_decoder& b) {
  TESSIC_SAME_ARRAY(work_block); TESSIC_SAME(last_code); TESSIC_SAME(pause_count);
  TESSIC_SAME_ARRAY(tone_power); TESSIC_SAME_ARRAY(tone_coefs); TESSIC_SAME_ARRAY(key_table); TESSIC_SAME(thr_rowrel);
  // Row by row, since comparing whole rows with == would compare their addresses.
  for (int k = 0; k < dtmf_decoder::kTones; ++k)
    if (!same_array(a.goertzel_state[k], b.goertzel_state[k])) return ::testing::AssertionFailure() << "goertzel_state";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_agc_state(const voice_agc& a, const voice_agc& b) {
  // A failure reports the index in this list, e.g. field 2 is out_power; fb must keep the same
  // order.
  const float fa[] = {a.gain, a.in_power, a.out_power, a.smoothing, a.step, a.target, a.epsilon, a.out_scale};
  const float fb[] = {b.gain, b.in_power, b.out_power, b.smoothing, b.step, b.target, b.epsilon, b.out_scale};
  // Comparing bit patterns tells 0.0 from -0.0 and lets identical NaNs match, which == would not.
  for (std::size_t i = 0; i < std::size(fa); ++i)
    if (std::bit_cast<uint32_t>(fa[i]) != std::bit_cast<uint32_t>(fb[i]))
      return ::testing::AssertionFailure() << "field " << i << ": " << fa[i] << " vs " << fb[i];
  return ::testing::AssertionSuccess();
}

#undef TESSIC_SAME
#undef TESSIC_SAME_ARRAY

}  // namespace tessic::testing
