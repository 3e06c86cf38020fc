#include "host/audio/audio_file.h"

#include "host/audio/resampler.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace tessic::audio {
namespace {

constexpr sf_count_t kChunkFrames = 4096;

struct sndfile_closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

std::string describe_format(int format) {
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  SF_FORMAT_INFO minor{};
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string out;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) out = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0 && minor.name) {
    if (!out.empty()) out += ", ";
    out += minor.name;
  }
  return out;
}

// Opens for reading with a message that says what is wrong: missing,
// unreadable, a folder, or no audio format that libsndfile knows.
sndfile_ptr open_for_reading(const std::string& path, SF_INFO& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw audio_error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw audio_error("is a directory");
  if (FILE* probe = std::fopen(path.c_str(), "rb"))
    std::fclose(probe);
  else
    throw audio_error(std::strerror(errno));
  info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw audio_error(std::string("not an audio file that can be read (") + sf_strerror(nullptr) + ")");
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    throw audio_error("audio file without channels or sample rate");
  }
  return sndfile_ptr(f);
}

// Mean of the channels of one frame, rounded to the nearest (halves away from 0).
int16_t mix_frame(const int16_t* frame, int channels) {
  if (channels == 1) return frame[0];
  long sum = 0;
  for (int c = 0; c < channels; ++c) sum += frame[c];
  const long half = channels / 2;
  return static_cast<int16_t>(sum >= 0 ? (sum + half) / channels : -((-sum + half) / channels));
}

void read_at_line_rate(SNDFILE* f, const SF_INFO& info, std::vector<int16_t>& out) {
  std::vector<int16_t> chunk(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_short(f, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) out.push_back(mix_frame(&chunk[static_cast<std::size_t>(i * info.channels)], info.channels));
  }
}

void read_resampled(SNDFILE* f, const SF_INFO& info, std::vector<int16_t>& out) {
  resampler rs(info.samplerate, kLineRate, 1);
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(info.channels));
  std::vector<float> mono(static_cast<std::size_t>(kChunkFrames));
  std::vector<float> converted;
  const auto drain = [&] {
    for (const float x : converted) out.push_back(float_to_pcm(x));
    converted.clear();
  };
  for (;;) {
    const sf_count_t got = sf_readf_float(f, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0.0;
      for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<std::size_t>(i * info.channels + c)];
      mono[static_cast<std::size_t>(i)] = static_cast<float>(sum / info.channels);
    }
    rs.process(std::span<const float>(mono.data(), static_cast<std::size_t>(got)), converted);
    drain();
  }
  rs.flush(converted);
  drain();
}

int sndfile_format(encoding enc) {
  switch (enc) {
    case encoding::wav_pcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case encoding::wav_alaw: return SF_FORMAT_WAV | SF_FORMAT_ALAW;
    case encoding::wav_ulaw: return SF_FORMAT_WAV | SF_FORMAT_ULAW;
    case encoding::wav_float: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case encoding::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case encoding::aiff_pcm16: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  }
  return 0;
}

}  // namespace

line_audio read_line_audio(const std::string& path) {
  SF_INFO info{};
  sndfile_ptr f = open_for_reading(path, info);
  return read_opened_audio(f.get(), info);
}

line_audio read_opened_audio(SNDFILE* f, const SF_INFO& info) {
  line_audio a;
  a.source = {info.samplerate, info.channels, info.frames, describe_format(info.format)};
  if (info.frames > 0 && info.samplerate == kLineRate)
    a.samples.reserve(static_cast<std::size_t>(info.frames));
  if (info.samplerate == kLineRate)
    read_at_line_rate(f, info, a.samples);
  else
    read_resampled(f, info, a.samples);
  if (sf_error(f) != SF_ERR_NO_ERROR) throw audio_error(std::string("read error: ") + sf_strerror(f));
  return a;
}

void write_audio(const std::string& path, std::span<const int16_t> interleaved, int sample_rate, int channels,
                 encoding enc) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = sndfile_format(enc);
  SNDFILE* raw = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!raw) throw audio_error(std::string("cannot write: ") + sf_strerror(nullptr));
  sndfile_ptr f(raw);
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  if (sf_writef_short(f.get(), interleaved.data(), frames) != frames)
    throw audio_error(std::string("write error: ") + sf_strerror(f.get()));
  if (sf_close(f.release()) != 0) throw audio_error("write error on close");
}

}  // namespace tessic::audio
