// The bursts' spectrogram: a tone shows at its frequency and level, at its
// time, the same from several threads at once.
#include "host/diagnostics/spectral_tone.h"
#include "host/report/burst_spectrogram.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

namespace {

using tessic::report::make_spectrogram;
using tessic::report::spectrogram;

// 0.5 s of silence, then 0.5 s of a tone, then silence.
std::vector<int16_t> tone_burst(double hz, double dbfs) {
  const double dbm0 = dbfs + 3.14;  // full scale is +3.14 dBm0
  auto s = tessic::synth::silence(4000);
  tessic::synth::append(s, tessic::synth::tone(hz, dbm0, 4000));
  tessic::synth::append(s, tessic::synth::silence(4000));
  return tessic::synth::to_pcm(s);
}

TEST(BurstSpectrogram, ToneAtItsFrequencyLevelAndTime) {
  for (const auto& [hz, dbfs] : {std::pair{1187.5, -20.0}, {2200.0, -40.0}, {1300.0, -6.0}}) {
    const auto pcm = tone_burst(hz, dbfs);
    const spectrogram sg = make_spectrogram(pcm, 0.2, 1.3);
    ASSERT_GT(sg.frames, 200u);
    // A frame wholly inside the tone (0.75 s): the peak bin and its level.
    const auto f = static_cast<std::size_t>((0.75 - sg.start) / sg.step);
    std::size_t peak = 0;
    for (std::size_t b = 1; b < spectrogram::kBins; ++b)
      if (sg.at(f, b) > sg.at(f, peak)) peak = b;
    EXPECT_NEAR(spectrogram::bin_hz(peak), hz, 31.25 / 2 + 1e-9) << hz;
    // On a bin centre the level is exact; between bins the Hann window loses at most 1.5 dB.
    EXPECT_NEAR(sg.at(f, peak), dbfs, 1.5) << hz;
    EXPECT_LE(sg.at(f, peak), dbfs + 0.05);
    // In the silence before (0.3 s) nothing stands out.
    const auto quiet = static_cast<std::size_t>((0.3 - sg.start) / sg.step);
    EXPECT_LT(sg.at(quiet, peak), -120.0);
  }
}

TEST(BurstSpectrogram, PadsOutsideTheRecordingAndIsThreadSafe) {
  const auto pcm = tone_burst(1200.0, -20.0);
  const spectrogram before = make_spectrogram(pcm, -0.5, 0.1);  // begins before the recording
  EXPECT_EQ(before.frames, 120u);
  EXPECT_TRUE(std::all_of(before.level.begin(), before.level.end(), [](float v) { return v < -120.0f; }));
  EXPECT_EQ(make_spectrogram(pcm, 1.0, 1.0).frames, 0u);

  const spectrogram one = make_spectrogram(pcm, 0.4, 1.1);
  std::vector<spectrogram> many(8);
  std::vector<std::thread> threads;
  for (auto& m : many) threads.emplace_back([&m, &pcm] { m = make_spectrogram(pcm, 0.4, 1.1); });
  for (auto& t : threads) t.join();
  for (const auto& m : many) EXPECT_EQ(m.level, one.level);
}

// The report's spectrograms and the burst measurements run FFTs on the same
// threads (one file each): no transform's tables or scratch space may be shared.
TEST(BurstSpectrogram, PlansBesideTheBurstMeasurements) {
  const auto pcm = tone_burst(1200.0, -20.0);
  const std::vector<double> x(pcm.begin() + 4000, pcm.begin() + 4400);
  const spectrogram one = make_spectrogram(pcm, 0.45, 0.55);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((t + i) % 2) {
          wrong[t] += make_spectrogram(pcm, 0.45, 0.55).level != one.level;
        } else {
          // Sizes vary, so transforms of new lengths are made each time.
          const auto e = tessic::diagnostics::strongest_tone(std::span(x).first(64 + static_cast<std::size_t>(i)), 1000, 1400);
          wrong[t] += !e || std::abs(e->hz - 1200.0) > 30.0;
        }
      }
    });
  for (auto& t : threads) t.join();
  for (const int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
