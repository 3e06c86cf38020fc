// The streaming reader: every format by name and through a pipe, in chunks
// of any size, gives the samples of the whole file decoded and resampled at
// once, bit for bit; a pipe is read as it arrives.
#include "host/audio/audio_reader.h"
#include "host/audio/resampler.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessic::audio {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) { return testing::scratch_dir("audio_reader") / name; }

std::string bytes_of(const fs::path& p) { return testing::read_file(p); }

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

// A sweep and two tones per channel, near full scale, with values between
// the 16-bit steps (so wider formats and means round).
void write_fixture(const fs::path& p, int format, int rate, int channels, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(p.string().c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> x(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c)
      x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          0.45 * std::sin(2 * M_PI * (300.0 + 1400.0 * t) * t * (1 + c)) + 0.3 * std::sin(2 * M_PI * 1209.0 * t + c) +
          0.2 * std::sin(2 * M_PI * 2900.0 * t);
  }
  ASSERT_EQ(sf_writef_double(f, x.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// The whole file decoded at once and resampled at once: the mean of the
// channels in 16-bit units, rounded (halves away from 0) and clipped at the
// line rate, else as floats through the resampler in one piece.
struct reference {
  std::vector<int16_t> samples;
  int64_t frames = 0;
};

reference whole_file(const fs::path& p, const std::optional<raw_format>& raw) {
  SF_INFO info{};
  if (raw) {
    info.samplerate = raw->sample_rate;
    info.channels = raw->channels;
    info.format = SF_FORMAT_RAW | (raw->encoding == raw_encoding::ulaw   ? SF_FORMAT_ULAW
                                   : raw->encoding == raw_encoding::alaw ? SF_FORMAT_ALAW
                                                                         : SF_FORMAT_PCM_16);
  }
  SNDFILE* f = sf_open(p.string().c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << p;
  if (!f) return {};
  std::vector<double> all(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(f, all.data(), info.frames);
  sf_close(f);
  reference r;
  r.frames = info.frames;
  std::vector<double> mono;
  for (sf_count_t i = 0; i < got; ++i) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c) {
      const double x = all[static_cast<std::size_t>(i * info.channels + c)];
      sum += std::isfinite(x) ? x * 32768.0 : 0.0;
    }
    mono.push_back(info.channels == 1 ? sum : sum / info.channels);
  }
  if (info.samplerate == kLineRate) {
    for (const double v : mono) r.samples.push_back(static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
  } else {
    std::vector<float> in;
    for (const double v : mono) in.push_back(static_cast<float>(v / 32768.0));
    for (const float x : resample(in, info.samplerate, kLineRate)) r.samples.push_back(float_to_pcm(x));
  }
  return r;
}

// Writes bytes into a pipe in pieces of odd sizes, now and then pausing, as
// a recorder would; the read end is for the reader.
class pipe_feeder {
 public:
  explicit pipe_feeder(std::string bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader may stop at the end of the samples
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    writer_ = std::thread([bytes = std::move(bytes), fd = fds[1]] {
      static constexpr std::array<std::size_t, 8> kPieces{1, 2, 3, 5, 7, 37, 101, 4097};
      std::size_t at = 0;
      for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t n = std::min(kPieces[k % kPieces.size()], bytes.size() - at);
        const ssize_t put = ::write(fd, bytes.data() + at, n);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
        if (k % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::close(fd);
    });
  }
  ~pipe_feeder() {
    ::close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

struct reader_case {
  const char* name;  // its extension says headerless or not
  int format;        // as written by libsndfile
  int rate;
  int channels;
  std::optional<raw_format> forced;
  std::size_t keep = 0;  // bytes kept of the file written (0: all)
  bool header_said_headerless = false;
  // The container's and sample chunk's sizes set to this, as a writer that
  // could not seek back leaves them (0xFFFFFFFF: read to the end), or one
  // stopped before it wrote them (0: read what follows, with a warning).
  std::optional<uint32_t> stated_sizes = std::nullopt;
  bool sample_size_only = false;  // the container's size left as written
};

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

const reader_case kCases[] = {
    {"pcm16.wav", kWav16, 8000, 1, std::nullopt},
    {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, std::nullopt},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, std::nullopt},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, std::nullopt},
    {"pcm24-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8000, 2, std::nullopt},
    {"pcm24.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8000, 1, std::nullopt},
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, std::nullopt},
    {"double-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 2, std::nullopt},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, std::nullopt},
    {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1, std::nullopt},
    {"pcm24-stereo-16k.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 16000, 2, std::nullopt},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8000, 1, std::nullopt},
    {"float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 8000, 1, std::nullopt},
    {"stereo.wav", kWav16, 8000, 2, std::nullopt},
    {"three.wav", kWav16, 8000, 3, std::nullopt},
    {"16k.wav", kWav16, 16000, 1, std::nullopt},
    {"44k-stereo.wav", kWav16, 44100, 2, std::nullopt},
    {"48k-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, std::nullopt},
    {"44k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, std::nullopt},
    {"11k-stereo.wav", kWav16, 11025, 2, std::nullopt},
    {"96k-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1, std::nullopt},
    // Headerless by name (a pipe gets the same as --raw).
    {"call.sln", SF_FORMAT_RAW | SF_FORMAT_PCM_16, 8000, 1, std::nullopt},
    {"call.ul", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000, 1, std::nullopt},
    {"call.al", SF_FORMAT_RAW | SF_FORMAT_ALAW, 8000, 1, std::nullopt},
    {"call.sln16", SF_FORMAT_RAW | SF_FORMAT_PCM_16, 16000, 1, std::nullopt},
    {"call.sln44", SF_FORMAT_RAW | SF_FORMAT_PCM_16, 44100, 1, std::nullopt},
    // Headerless as told.
    {"forced.pcm", SF_FORMAT_RAW | SF_FORMAT_PCM_16, 16000, 2, raw_format{raw_encoding::s16le, 16000, 2}},
    {"forced.mu", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000, 1, raw_format{raw_encoding::ulaw, 8000, 1}},
    // Cut short inside the samples (odd bytes: inside a frame).
    {"cut.wav", kWav16, 8000, 1, std::nullopt, 2001},
    {"cut-stereo-44k.wav", kWav16, 44100, 2, std::nullopt, 9001},
    {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1, std::nullopt, 3001},
    // A header where headerless audio was said: read as what it is.
    {"misnamed.ul", kWav16, 8000, 1, std::nullopt, 0, true},
    {"told-raw.wav", kWav16, 16000, 1, raw_format{raw_encoding::alaw, 8000, 1}, 0, true},
    {"unknown-length.wav", kWav16, 8000, 2, std::nullopt, 0, false, 0xFFFFFFFFu},
    // A header never finished: it states no samples, but they follow it.
    {"stated-empty.wav", kWav16, 8000, 1, std::nullopt, 0, false, 0u},
    {"data-size-0.wav", kWav16, 8000, 1, std::nullopt, 0, false, 0u, true},
    {"alaw-stated-empty.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, std::nullopt, 0, false, 0u},
    {"alaw-data-size-0.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, std::nullopt, 0, false, 0u, true},
    {"44k-stereo-stated-empty.wav", kWav16, 44100, 2, std::nullopt, 0, false, 0u},
    {"44k-stereo-data-size-0.wav", kWav16, 44100, 2, std::nullopt, 0, false, 0u, true},
    {"stated-empty.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8000, 1, std::nullopt, 0, false, 0u},
    {"stated-empty.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1, std::nullopt, 0, false, 0u},
    {"ssnd-size-0.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 2, std::nullopt, 0, false, 0u, true},
    // ... ending inside a frame: the whole frames, the rest left out.
    {"stated-empty-cut-stereo.wav", kWav16, 8000, 2, std::nullopt, 44 + 4001, false, 0u},
    // ... and with nothing after it: an empty recording.
    {"stated-empty-header-only.wav", kWav16, 8000, 1, std::nullopt, 44, false, 0u},
};

// The stated sizes of a WAV (RIFF and data) or AIFF (FORM and SSND, whose
// size counts 8 bytes before the samples) replaced by `size`; the RIFF or
// FORM size left as it is for sample_size_only.
std::string with_sizes(std::string file, uint32_t size, bool sample_size_only = false) {
  const bool aiff = file.compare(0, 4, "FORM") == 0;
  const std::size_t chunk = file.find(aiff ? "SSND" : "data");
  const uint32_t sample_size = aiff && size == 0 ? 8 : size;
  const auto put = [&](std::size_t at, uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) file[at + k] = static_cast<char>(v >> (aiff ? 24 - 8 * k : 8 * k));
  };
  put(chunk + 4, sample_size);
  if (!sample_size_only) put(4, size);
  return file;
}

bool is_headerless(const reader_case& c) { return (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW; }

bool stated_empty(const reader_case& c) { return c.stated_sizes == 0u; }

// The file of the case, and the file its samples should be read as: itself,
// or for a header stating no samples the same bytes with the header as
// written (cut as the case is).
std::pair<fs::path, fs::path> fixture(const reader_case& c) {
  const fs::path p = scratch(c.name);
  const fs::path full = scratch(std::string("whole-") + c.name);
  write_fixture(full, c.format, c.rate, c.channels, 0.4);
  std::string bytes = bytes_of(full);
  if (c.keep) bytes.resize(c.keep);
  if (!stated_empty(c)) {
    if (c.stated_sizes) bytes = with_sizes(bytes, *c.stated_sizes, c.sample_size_only);
    put_bytes(p, bytes);
    return {p, p};
  }
  const fs::path finished = scratch(std::string("finished-") + c.name);
  put_bytes(finished, bytes);
  put_bytes(p, with_sizes(bytes, 0, c.sample_size_only));
  return {p, finished};
}

// What follows a header stating no samples, whole frames and the rest.
std::pair<std::size_t, std::size_t> bytes_after_header(const reader_case& c, const fs::path& p) {
  const std::string bytes = bytes_of(p);
  const bool aiff = bytes.compare(0, 4, "FORM") == 0;
  const std::size_t after = bytes.size() - (bytes.find(aiff ? "SSND" : "data") + (aiff ? 16 : 8));
  const auto frame = static_cast<std::size_t>(c.channels * ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                                           : (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2 : 1));
  return {after, after % frame};
}

// unfinished: the bytes after a header stating no samples, and of them the
// rest after the last whole frame.
void expect_line_audio(const line_audio& a, const reference& want, const reader_case& c,
                       std::pair<std::size_t, std::size_t> unfinished = {}) {
  EXPECT_EQ(a.samples, want.samples);
  EXPECT_EQ(a.source.sample_rate, c.rate);
  EXPECT_EQ(a.source.channels, c.channels);
  EXPECT_EQ(a.source.frames, want.frames);
  EXPECT_EQ(a.frames_read, want.frames);
  EXPECT_EQ(a.truncated, c.keep != 0 && !is_headerless(c) && !stated_empty(c));
  if (stated_empty(c)) {
    ASSERT_EQ(a.warnings.size(), unfinished.first ? 1u : 0u);
    if (!unfinished.first) return;
    std::string say = "the header states no audio data, but " + std::to_string(unfinished.first) +
                      " bytes follow it (a recording whose header was never finished): read them as its " +
                      std::to_string(want.frames) + " frames";
    if (unfinished.second) say += "; the last " + std::to_string(unfinished.second) + " bytes, less than a frame, left out";
    EXPECT_EQ(a.warnings[0], say);
    return;
  }
  EXPECT_EQ(a.warnings.size(), c.header_said_headerless ? 1u : 0u);
  for (const auto& w : a.warnings) EXPECT_NE(w.find("header: read as the file it is"), std::string::npos) << w;
}

TEST(AudioReader, ChunksByNameAndThroughAPipeGiveTheWholeFileBitForBit) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [p, finished] = fixture(c);
    const std::optional<raw_format> headerless = c.forced ? c.forced : raw_format_for_name(p.string());
    const reference want = whole_file(finished, c.header_said_headerless ? std::nullopt : headerless);
    ASSERT_EQ(want.samples.empty(), c.keep == 44);
    const auto unfinished = stated_empty(c) ? bytes_after_header(c, p) : std::pair<std::size_t, std::size_t>{};
    // analyze's whole-input read, the loop over the reader.
    const line_audio whole = read_input_audio(p.string(), c.forced);
    expect_line_audio(whole, want, c, unfinished);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{37}, std::size_t{4096}}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      {
        audio_reader by_name(p.string(), c.forced);
        EXPECT_EQ(by_name.source().sample_rate, c.rate);
        EXPECT_EQ(by_name.source().channels, c.channels);
        EXPECT_EQ(by_name.source().format, whole.source.format);
        EXPECT_FALSE(by_name.at_end());
        const line_audio a = read_line_rate(by_name, chunk);
        EXPECT_TRUE(by_name.at_end());
        expect_line_audio(a, want, c, unfinished);
      }
      {
        // A pipe holds no name: headerless audio is told.
        pipe_feeder feed(bytes_of(p));
        audio_reader piped("-", headerless, feed.fd());
        EXPECT_EQ(piped.source().sample_rate, c.rate);
        EXPECT_EQ(piped.source().channels, c.channels);
        EXPECT_EQ(piped.source().format, whole.source.format);
        const line_audio a = read_line_rate(piped, chunk);
        expect_line_audio(a, want, c, unfinished);
      }
    }
  }
}

// A header stating no samples in a format only its length makes readable
// (blocks of a codec, AIFF-C): read as the finished file is, by name and
// from a pipe. IMA ADPCM's last block is read whole (the finished file's
// "fact" chunk ends it at the frames written), so it may give more.
TEST(AudioReader, SamplesAfterAHeaderStatingNoneAreReadInAnyFormat) {
  struct codec_case {
    reader_case file;
    bool whole_last_block;
  };
  const codec_case cases[] = {
      {{"gsm-stated-empty.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, std::nullopt, 0, false, 0u}, false},
      {{"ima-data-size-0.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1, std::nullopt, 0, false, 0u, true}, true},
      {{"float-stated-empty.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 8000, 1, std::nullopt, 0, false, 0u}, false},
  };
  for (const auto& [c, whole_last_block] : cases) {
    SCOPED_TRACE(c.name);
    const auto [p, finished] = fixture(c);
    const reference want = whole_file(finished, std::nullopt);
    ASSERT_FALSE(want.samples.empty());
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(piped ? "pipe" : "name");
      std::optional<pipe_feeder> feed;
      if (piped) feed.emplace(bytes_of(p));
      audio_reader r(piped ? "-" : p.string(), std::nullopt, piped ? feed->fd() : 0);
      const line_audio a = read_line_rate(r);
      if (whole_last_block) {
        ASSERT_GE(a.samples.size(), want.samples.size());
        EXPECT_TRUE(std::equal(want.samples.begin(), want.samples.end(), a.samples.begin()));
      } else {
        EXPECT_EQ(a.samples, want.samples);
        EXPECT_EQ(a.frames_read, want.frames);
      }
      EXPECT_FALSE(a.truncated);
      EXPECT_EQ(a.warnings, std::vector<std::string>{"the header states no audio data, but " +
                                                     std::to_string(bytes_after_header(c, p).first) +
                                                     " bytes follow it (a recording whose header was never "
                                                     "finished): read them as its " +
                                                     std::to_string(a.frames_read) + " frames"});
    }
  }
}

// A reader that waits for more than has come would wait here for ever.
extern "C" void waited_too_long(int) {
  static constexpr char kSay[] = "AudioReader.APipeIsReadAsItArrives: the reader waited for more than had come\n";
  (void)!::write(STDERR_FILENO, kSay, sizeof kSay - 1);
  ::_exit(1);
}

TEST(AudioReader, APipeIsReadAsItArrives) {
  std::signal(SIGALRM, waited_too_long);
  ::alarm(60);
  const fs::path p = scratch("arrives.wav");
  write_fixture(p, kWav16, 8000, 1, 1.0);
  const std::string wav = bytes_of(p);
  const fs::path px = scratch("arrives.wavex");
  write_fixture(px, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 8000, 1, 1.0);
  const std::string wavex = bytes_of(px);
  const fs::path pa = scratch("arrives.aiff");
  write_fixture(pa, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1, 1.0);
  const std::string aiff = bytes_of(pa);
  struct arrival_case {
    const char* what;
    std::string bytes;
    std::optional<raw_format> forced;
    fs::path file;  // the samples' file
  };
  const arrival_case cases[] = {
      {"WAV", wav, std::nullopt, p},
      {"WAV of unknown length", with_sizes(wav, 0xFFFFFFFFu), std::nullopt, p},
      {"WAV whose header states no samples", with_sizes(wav, 0), std::nullopt, p},
      {"AIFF whose header states no samples", with_sizes(aiff, 0), std::nullopt, pa},
      {"WAVE_FORMAT_EXTENSIBLE", wavex, std::nullopt, px},
      {"AIFF", aiff, std::nullopt, pa},
      {"headerless", wav.substr(wav.find("data") + 8), raw_format{raw_encoding::s16le, 8000, 1}, p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t header = c.forced                                     ? 0
                               : c.bytes.compare(0, 4, "FORM") == 0 ? c.bytes.find("SSND") + 16
                                                                    : c.bytes.find("data") + 8;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Only the header and 16 frames have come (of headerless audio, the
    // bytes that show it has none): the reader opens without waiting for more.
    const std::size_t opening = c.forced ? 12 : header + 32;
    ASSERT_EQ(::write(fds[1], c.bytes.data(), opening), static_cast<ssize_t>(opening));
    std::vector<int16_t> got;
    {
      audio_reader r("-", c.forced, fds[0]);
      EXPECT_EQ(r.source().sample_rate, 8000);
      // Then 800 frames; the writer keeps the pipe open.
      const std::size_t first = header + 1600;
      ASSERT_EQ(::write(fds[1], c.bytes.data() + opening, first - opening), static_cast<ssize_t>(first - opening));
      std::vector<int16_t> chunk(4096);
      while (got.size() < 800) {
        const std::size_t n = r.read(std::span<int16_t>(chunk));
        ASSERT_GT(n, 0u);
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      EXPECT_EQ(got.size(), 800u) << "read past what had come";
      EXPECT_FALSE(r.at_end());
      const std::size_t rest = c.bytes.size() - first;
      ASSERT_EQ(::write(fds[1], c.bytes.data() + first, rest), static_cast<ssize_t>(rest));
      ::close(fds[1]);
      for (std::size_t n; (n = r.read(std::span<int16_t>(chunk))) > 0;)
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_TRUE(r.at_end());
      EXPECT_FALSE(r.truncated());
      EXPECT_EQ(r.frames_read(), 8000);
      EXPECT_EQ(r.source().frames, 8000);
    }
    ::close(fds[0]);
    EXPECT_EQ(got, whole_file(c.file, std::nullopt).samples);
  }
  ::alarm(0);
}

TEST(AudioReader, NonFiniteSamplesAreZeroAndCountedByNameAndPipe) {
  const fs::path p = scratch("non-finite.wav");
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.string().c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  const float frames[] = {0.5f, NAN, INFINITY, 0.25f, -0.5f, -0.5f};
  ASSERT_EQ(sf_writef_float(f, frames, 3), 3);
  sf_close(f);
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "pipe" : "name");
    std::optional<pipe_feeder> feed;
    if (piped) feed.emplace(bytes_of(p));
    audio_reader r(piped ? "-" : p.string(), std::nullopt, piped ? feed->fd() : 0);
    std::vector<int16_t> got(8);
    ASSERT_EQ(r.read(std::span<int16_t>(got)), 3u);
    EXPECT_EQ(r.read(std::span<int16_t>(got)), 0u);
    EXPECT_EQ(r.non_finite_samples(), 2u);
    EXPECT_EQ(got[0], 8192);  // (16384 + 0) / 2
    EXPECT_EQ(got[1], 4096);
    EXPECT_EQ(got[2], -16384);
  }
}

TEST(AudioReader, RefusalsAreTheWholeReadsByNameAndPipe) {
  const fs::path odd = scratch("odd.sln");
  put_bytes(odd, "abc");
  const fs::path fifo = scratch("a-fifo.wav");
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
  const fs::path notes = scratch("notes.wav");
  put_bytes(notes, "not audio\n");
  const fs::path low = scratch("low.sln");
  put_bytes(low, std::string(400, '\0'));
  struct refusal_case {
    fs::path path;
    std::optional<raw_format> forced;
    const char* message;
  };
  const refusal_case cases[] = {
      {odd, std::nullopt, "headerless audio of 3 bytes is no whole number of 2-byte frames"},
      {fifo, std::nullopt, "not a regular file"},
      {notes, std::nullopt, "not an audio file that can be read"},
      {low, raw_format{raw_encoding::s16le, 500, 1}, "a sample rate of 500 Hz; the lowest read is 1000 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const auto message_of = [&](auto&& read) {
      try {
        read();
      } catch (const audio_error& e) {
        return std::string(e.what());
      }
      return std::string("no error");
    };
    const std::string by_name = message_of([&] { read_input_audio(c.path.string(), c.forced); });
    EXPECT_NE(by_name.find(c.message), std::string::npos) << by_name;
    if (c.path == fifo) continue;
    // Through a pipe: the same refusal (a headerless one once its end shows
    // the odd byte count).
    const std::optional<raw_format> told = c.forced ? c.forced : raw_format_for_name(c.path.string());
    pipe_feeder feed(bytes_of(c.path));
    const std::string piped = message_of([&] {
      audio_reader r("-", told, feed.fd());
      read_line_rate(r);
    });
    EXPECT_EQ(piped.substr(0, by_name.find(';')), by_name.substr(0, by_name.find(';')));
  }
}

}  // namespace
}  // namespace tessic::audio
