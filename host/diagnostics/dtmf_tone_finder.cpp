#include "host/diagnostics/dtmf_tone_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace tessic::diagnostics {
namespace {

constexpr std::array<double, 4> kRows = {697.0, 770.0, 852.0, 941.0};
constexpr std::array<double, 4> kColumns = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kPad[4][5] = {"123A", "456B", "789C", "*0#D"};
// Each tone is tried at its nominal frequency and this share either side:
// a 20 ms frame's response falls to half its power 22 Hz off, and keys may
// be 1.5 % off and more.
constexpr double kDeviation = 0.018;
constexpr std::size_t kChunk = 8000;  // samples copied at a time from a whole recording

// Cosine coefficients of the Goertzel resonators: 4 rows then 4 columns,
// each at -kDeviation, nominal and +kDeviation.
struct resonators {
  std::array<double, 24> coeff{};
  resonators() {
    for (std::size_t t = 0; t < 8; ++t)
      for (std::size_t d = 0; d < 3; ++d) {
        const double hz = (t < 4 ? kRows[t] : kColumns[t - 4]) * (1.0 + kDeviation * (static_cast<double>(d) - 1.0));
        coeff[t * 3 + d] = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
      }
  }
};

const resonators& tables() {
  static const resonators r;
  return r;
}

// Peak amplitude of a sine of this level in dBm0 (full scale +3.14 dBm0).
double amplitude_of(double dbm0) { return 32768.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0); }

}  // namespace

char dtmf_tone_finder::frame_key(std::span<const int16_t> frame) {
  const std::size_t n = frame.size();
  if (n == 0) return 0;
  double mean = 0.0;
  for (const int16_t v : frame) mean += v;
  mean /= static_cast<double>(n);
  double power = 0.0;
  for (const int16_t v : frame) power += (v - mean) * (v - mean);
  power /= static_cast<double>(n);
  static const double floor_amplitude = amplitude_of(kFloorDbm0);
  // Two tones at the floor hold floor_amplitude^2 of power.
  if (!(power >= floor_amplitude * floor_amplitude)) return 0;

  const auto& r = tables();
  std::array<double, 8> amp{};  // each tone's best amplitude over its three frequencies
  for (std::size_t t = 0; t < 8; ++t)
    for (std::size_t d = 0; d < 3; ++d) {
      const double c = r.coeff[t * 3 + d];
      double s1 = 0.0, s2 = 0.0;
      for (const int16_t v : frame) {
        const double s0 = (v - mean) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double mag2 = std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
      amp[t] = std::max(amp[t], 2.0 * std::sqrt(mag2) / static_cast<double>(n));
    }
  const auto row = static_cast<std::size_t>(std::max_element(amp.begin(), amp.begin() + 4) - amp.begin());
  const auto col = static_cast<std::size_t>(std::max_element(amp.begin() + 4, amp.end()) - amp.begin() - 4);
  const double ar = amp[row], ac = amp[4 + col];
  if (ar < floor_amplitude || ac < floor_amplitude) return 0;
  if (std::abs(20.0 * std::log10(ac / ar)) > kMaxTwistDb) return 0;
  if ((ar * ar + ac * ac) / 2.0 < kPairShare * power) return 0;
  return kPad[row][col];
}

void dtmf_tone_finder::frame(char key) {
  if (key != key_ || key == 0) {
    if (key_ != 0 && run_frames_ >= kMinFrames)
      ended_.push_back({run_first_ * kHop, (run_first_ + run_frames_ - 1) * kHop + kFrame});
    key_ = key;
    run_first_ = next_;
    run_frames_ = 0;
  }
  if (key != 0) ++run_frames_;
  ++next_;
}

void dtmf_tone_finder::push(std::span<const int16_t> samples) {
  tail_.insert(tail_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; at + kFrame <= tail_.size(); at += kHop) frame(frame_key(std::span(tail_).subspan(at, kFrame)));
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(at));
}

void dtmf_tone_finder::finish() { frame(0); }

std::vector<sample_span> dtmf_tone_finder::take() { return std::exchange(ended_, {}); }

std::size_t dtmf_tone_finder::pending_from() const { return (key_ != 0 ? run_first_ : next_) * kHop; }

std::vector<sample_span> find_dtmf_tones(std::span<const int16_t> audio) {
  dtmf_tone_finder f;
  for (std::size_t at = 0; at < audio.size(); at += kChunk) f.push(audio.subspan(at, std::min(kChunk, audio.size() - at)));
  f.finish();
  return f.take();
}

}  // namespace tessic::diagnostics
