// Audio files: reading every common format to the 8 kHz mono line stream,
// resampling, and clear errors for what is not audio.
#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "signals/signal.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
  EXPECT_EQ(float_to_pcm(std::nanf("")), 0);
  EXPECT_EQ(float_to_pcm(-INFINITY), 0);
  EXPECT_EQ(float_to_pcm(1.5f), 32767);
  EXPECT_EQ(float_to_pcm(-1.5f), -32768);
}

// Writes frames through libsndfile in any format, scaled from 16-bit values.
void write_any(const fs::path& path, const std::vector<double>& frames, int rate, int channels, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> scaled(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) scaled[i] = frames[i] / 32768.0;
  // Full scale stays 1.0 for every integer width (no 32767/32768 rescaling).
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  EXPECT_EQ(sf_writef_double(f, scaled.data(), static_cast<sf_count_t>(frames.size()) / channels),
            static_cast<sf_count_t>(frames.size()) / channels);
  sf_close(f);
}

std::vector<double> as_double(const std::vector<int16_t>& x) { return std::vector<double>(x.begin(), x.end()); }

// Every sample format reaches the tool on the 16-bit scale, whatever the
// rate: 16-bit content stored as 24- or 32-bit integers, float or double
// reads back as the same values as the 16-bit file.
TEST(AudioFile, EverySampleFormatGivesTheSameValues) {
  const auto pcm = test_tone(1000.0, -3.0, 4000);
  const std::pair<const char*, int> formats[] = {
      {"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},  {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE}, {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"aiff-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}};
  for (const int rate : {8000, 16000}) {
    std::vector<int16_t> reference;
    for (const auto& [label, format] : formats) {
      SCOPED_TRACE(std::string(label) + " at " + std::to_string(rate));
      const auto path = scratch(std::string("fmt-") + label + "-" + std::to_string(rate) +
                                ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? ".flac"
                                 : (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aiff"
                                                                                   : ".wav"));
      write_any(path, as_double(pcm), rate, 1, format);
      const line_audio a = read_line_audio(path.string());
      EXPECT_FALSE(a.truncated);
      EXPECT_EQ(a.non_finite_samples, 0u);
      if (rate == kLineRate) {
        EXPECT_EQ(a.samples, pcm);
      } else if (reference.empty()) {
        // At twice the rate the tone is at 2000 Hz, within the line's band.
        reference = a.samples;
        EXPECT_NEAR(amplitude_at(a.samples, 2000.0, 8000.0, 200), amplitude_at(pcm, 1000.0, 8000.0, 200), 300.0);
      } else {
        EXPECT_EQ(a.samples, reference);
      }
    }
  }
}

// NaN and infinities are silence, counted, at the line rate and through the
// resampler (where one NaN would otherwise spread over the filter's length).
TEST(AudioFile, NonFiniteSamplesAreSilenceAndCounted) {
  for (const int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    std::vector<double> stereo(2 * static_cast<std::size_t>(rate), 0.0);
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = (i % 2 ? 1000.0 : 3000.0);
    stereo[2 * 100] = NAN;
    stereo[2 * 200 + 1] = INFINITY;
    stereo[2 * 300] = -INFINITY;
    stereo[2 * 300 + 1] = NAN;
    const auto path = scratch("nonfinite-" + std::to_string(rate) + ".wav");
    write_any(path, stereo, rate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const line_audio a = read_line_audio(path.string());
    EXPECT_EQ(a.non_finite_samples, 4u);
    ASSERT_FALSE(a.samples.empty());
    const auto [lo, hi] = std::minmax_element(a.samples.begin() + 50, a.samples.end() - 50);
    EXPECT_GE(*lo, -200) << "a non-finite sample came out as a large negative level";
    EXPECT_LE(*hi, 2400);
    if (rate == kLineRate) {
      EXPECT_EQ(a.samples[100], 500);  // the other channel's 1000, over two channels
      EXPECT_EQ(a.samples[200], 1500);
      EXPECT_EQ(a.samples[300], 0);
      EXPECT_EQ(a.samples[301], 2000);
    }
  }
}

// Cuts a file at a byte count.
void cut(const fs::path& from, const fs::path& to, std::size_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string data(bytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(bytes));
  data.resize(static_cast<std::size_t>(in.gcount()));
  std::ofstream(to, std::ios::binary) << data;
}

// A file whose data ends before its header says is read as far as it goes
// and marked; a whole file, or one whose header leaves the length open (as a
// writer into a pipe does), is not.
TEST(AudioFile, CutFilesAreMarkedTruncated) {
  const auto pcm = test_tone(600.0, -10.0, 8000);
  const auto wav = scratch("whole.wav");
  write_audio(wav.string(), pcm, kLineRate, 1, encoding::wav_pcm16);
  const auto aiff = scratch("whole.aiff");
  write_audio(aiff.string(), pcm, kLineRate, 1, encoding::aiff_pcm16);
  const auto flac = scratch("whole.flac");
  write_audio(flac.string(), pcm, kLineRate, 1, encoding::flac);
  const auto flt = scratch("whole-float.wav");
  write_any(flt, as_double(pcm), kLineRate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // The data chunk's length (bytes 40..43 of a plain 44-byte header) as a pipe writer leaves it.
  const auto open_length = scratch("open-length.wav");
  fs::copy_file(wav, open_length, fs::copy_options::overwrite_existing);
  {
    std::fstream f(open_length, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(40);
    f.write("\xff\xff\xff\xff", 4);
  }
  struct cut_case {
    const char* label;
    fs::path source;
    std::size_t keep;  // bytes kept; 0: the whole file
    bool truncated;
  };
  const cut_case cases[] = {
      {"whole WAV", wav, 0, false},
      {"WAV cut mid-data", wav, 44 + 2 * 3000, true},
      {"WAV header without data", wav, 44, true},
      {"float WAV cut mid-data", flt, fs::file_size(flt) - 4000, true},
      {"AIFF cut mid-data", aiff, fs::file_size(aiff) / 2, true},
      {"whole FLAC", flac, 0, false},
      {"FLAC cut", flac, fs::file_size(flac) / 2, true},
      {"WAV of open length", open_length, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = scratch(std::string("cut-") + std::to_string(&c - cases) + c.source.extension().string());
    cut(c.source, path, c.keep ? c.keep : fs::file_size(c.source));
    const line_audio a = read_line_audio(path.string());
    EXPECT_EQ(a.truncated, c.truncated);
    ASSERT_LE(a.samples.size(), pcm.size());
    if (c.truncated) EXPECT_LT(a.samples.size(), pcm.size());
    else EXPECT_EQ(a.samples.size(), pcm.size());
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), pcm.begin()) || c.source == flac);
  }
}

// What is not a regular file is refused by name, without blocking on it.
TEST(AudioFile, OnlyRegularFilesAreOpened) {
  const auto fifo = scratch("line.fifo");
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct special_case {
    std::string path;
    const char* says;
  };
  for (const special_case& c : {special_case{fifo.string(), "not a regular file (a FIFO)"},
                                special_case{"/dev/null", "not a regular file (a character device)"},
                                special_case{"/dev/zero", "not a regular file (a character device)"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(tessic::testing::child_succeeds_within(std::chrono::seconds(10), [&] {
      try {
        read_line_audio(c.path);
      } catch (const audio_error& e) {
        if (std::string(e.what()) == c.says) return true;
        std::fprintf(stderr, "said: %s\n", e.what());
      }
      return false;
    })) << "blocked, or did not say '" << c.says << "'";
  }
  fs::remove(fifo);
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
  // A header at 1 Hz: a few kilobytes would be gigabytes at 8 kHz.
  const auto slow = scratch("slow.wav");
  write_audio(slow.string(), std::vector<int16_t>(20000), 1, 1, encoding::wav_pcm16);
  const error_case cases[] = {
      {slow.string(), "a sample rate of 1 Hz; the lowest read is 1000 Hz"},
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

// libsndfile keeps the reason of a failed open in one process-wide value
// that every open sets again: with files read on several threads (analyze
// --jobs), a file that is not audio must still be told apart by its own
// reason, never another open's "No Error.".
TEST(AudioFile, FailedOpensOnManyThreadsKeepTheirOwnReason) {
  const auto text = scratch("threads-notes.txt");
  std::ofstream(text) << "this is not audio\n";
  const auto good = scratch("threads-good.wav");
  write_line_wav(good.string(), std::vector<int16_t>(160));
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds && wrong[t].empty(); ++i) {
        if (t % 2 == 0) {
          read_line_audio(good.string());
          continue;
        }
        try {
          read_line_audio(text.string());
          wrong[t] = "no error";
        } catch (const audio_error& e) {
          const std::string said = e.what();
          if (said.find("not an audio file") == std::string::npos || said.find("No Error") != std::string::npos)
            wrong[t] = said;
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

}  // namespace
}  // namespace tessic::audio
