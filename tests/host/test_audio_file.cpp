// Audio files: reading every common format to the 8 kHz mono line stream,
// resampling, and clear errors for what is not audio.
#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "host/synth/signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace tessic::audio {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "audio_file";
  fs::create_directories(dir);
  return dir / name;
}

std::vector<int16_t> test_tone(double freq, double dbm0, std::size_t n) { return synth::to_pcm(synth::tone(freq, dbm0, n)); }

// Amplitude of freq in x at rate (one-bin DFT), in PCM units.
double amplitude_at(const std::vector<int16_t>& x, double freq, double rate, std::size_t skip) {
  double re = 0.0;
  double im = 0.0;
  const std::size_t n = x.size() - 2 * skip;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    re += x[skip + i] * std::cos(w);
    im += x[skip + i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

TEST(AudioFile, LineRatePcmIsTakenAsIs) {
  const auto pcm = test_tone(1000.0, -6.0, 8001);
  for (const auto enc : {encoding::wav_pcm16, encoding::flac, encoding::aiff_pcm16}) {
    const auto path = scratch("pcm" + std::to_string(static_cast<int>(enc)) + (enc == encoding::flac ? ".flac" : enc == encoding::aiff_pcm16 ? ".aiff" : ".wav"));
    write_audio(path.string(), pcm, kLineRate, 1, enc);
    const line_audio a = read_line_audio(path.string());
    EXPECT_EQ(a.samples, pcm) << path;
    EXPECT_EQ(a.source.sample_rate, 8000);
    EXPECT_EQ(a.source.frames, 8001);
  }
}

TEST(AudioFile, G711IsExpandedExactly) {
  const auto pcm = test_tone(700.0, -10.0, 4000);
  for (const auto enc : {encoding::wav_alaw, encoding::wav_ulaw}) {
    const auto path = scratch(enc == encoding::wav_alaw ? "alaw.wav" : "ulaw.wav");
    write_audio(path.string(), pcm, kLineRate, 1, enc);
    const line_audio a = read_line_audio(path.string());
    ASSERT_EQ(a.samples.size(), pcm.size());
    // Companding error of G.711: at most half a step, the step at most 1024 (A-law) or 2048 (mu-law).
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_LE(std::abs(a.samples[i] - pcm[i]), 1024) << i;
    // A decoded file encodes to itself: what came out is on the G.711 grid.
    const auto again = scratch("again.wav");
    write_audio(again.string(), a.samples, kLineRate, 1, enc);
    EXPECT_EQ(read_line_audio(again.string()).samples, a.samples);
    EXPECT_NE(a.source.format.find(enc == encoding::wav_alaw ? "A-Law" : "U-Law"), std::string::npos) << a.source.format;
  }
}

TEST(AudioFile, ChannelsAreAveraged) {
  const std::vector<int16_t> stereo{100, 200, -3, -4, 32767, 32767, -32768, -32768, 1, 0, -1, 0};
  const auto path = scratch("stereo.wav");
  write_audio(path.string(), stereo, kLineRate, 2, encoding::wav_pcm16);
  // Halves round away from zero.
  EXPECT_EQ(read_line_audio(path.string()).samples, (std::vector<int16_t>{150, -4, 32767, -32768, 1, -1}));
}

TEST(AudioFile, OtherRatesAreResampled) {
  for (const int rate : {44100, 16000, 11025, 48000}) {
    SCOPED_TRACE(rate);
    const std::size_t n = static_cast<std::size_t>(rate);  // one second
    std::vector<int16_t> stereo(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      stereo[2 * i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t)));
      // An out-of-band tone on one channel only: the resampler must remove it.
      stereo[2 * i + 1] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) +
                                                           (rate > 9000 ? 4000.0 * std::sin(2.0 * std::numbers::pi * 4500.0 * t) : 0.0)));
    }
    const auto path = scratch("rate" + std::to_string(rate) + ".wav");
    write_audio(path.string(), stereo, rate, 2, encoding::wav_pcm16);
    const line_audio a = read_line_audio(path.string());
    EXPECT_EQ(a.source.sample_rate, rate);
    EXPECT_EQ(a.source.channels, 2);
    EXPECT_NEAR(static_cast<double>(a.samples.size()), 8000.0, 1.0);
    EXPECT_NEAR(amplitude_at(a.samples, 1000.0, 8000.0, 400), 8000.0, 40.0);
    // 4500 Hz folds to 3500 Hz when not filtered.
    EXPECT_LT(amplitude_at(a.samples, 3500.0, 8000.0, 400), 20.0);
  }
}

TEST(AudioFile, ResamplerInPiecesMatchesWhole) {
  std::vector<float> x(10000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
  const auto whole = resample(x, 44100, 8000);
  resampler r(44100, 8000, 1);
  std::vector<float> pieces;
  for (std::size_t at = 0; at < x.size(); at += 777)
    r.process(std::span<const float>(x).subspan(at, std::min<std::size_t>(777, x.size() - at)), pieces);
  r.flush(pieces);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(float_to_pcm(1.0f), 32767);
  EXPECT_EQ(float_to_pcm(-1.0f), -32768);
  EXPECT_EQ(float_to_pcm(0.5f / 32768.0f), 1);
  EXPECT_EQ(float_to_pcm(std::nanf("")), -32768);
}

TEST(AudioFile, ClearErrors) {
  const auto text = scratch("notes.txt");
  std::ofstream(text) << "this is not audio\n";
  const auto empty = scratch("empty.wav");
  std::ofstream{empty};
  struct error_case {
    std::string path;
    const char* says;
  };
  const error_case cases[] = {
      {scratch("missing.wav").string(), "No such file"},
      {scratch("").string(), "is a directory"},
      {text.string(), "not an audio file"},
      {empty.string(), "not an audio file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      read_line_audio(c.path);
      ADD_FAILURE() << "no error";
    } catch (const audio_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(write_line_wav(scratch("no/such/dir/x.wav").string(), std::vector<int16_t>(10)), audio_error);
}

}  // namespace
}  // namespace tessic::audio
