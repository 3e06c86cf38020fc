#include "host/audio/audio_file.h"

#include "host/audio/resampler.h"
#include "host/files/regular_file.h"

#include <sndfile.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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
// unreadable, a folder, a FIFO or device, or no audio format that libsndfile
// knows. libsndfile reads through the descriptor, so the file checked is the
// file decoded.
sndfile_ptr open_for_reading(int fd, SF_INFO& info) {
  info = SF_INFO{};
  std::string why;
  SNDFILE* f = open_sndfile_on(fd, SFM_READ, info, why);
  if (!f) throw audio_error("not an audio file that can be read (" + why + ")");
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    throw audio_error("audio file without channels or sample rate");
  }
  return sndfile_ptr(f);
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be32(const unsigned char* p) { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24; }

// Whether a RIFF/WAVE or AIFF file's sample chunk ("data", "SSND") states
// more bytes than the file holds. libsndfile shortens such a chunk to what
// is there without saying so, and a call cut mid-data would pass for a
// shorter call. A size of 0 or 0xFFFFFFFF is what a writer that could not
// seek back (a pipe) leaves: the length is unknown, not cut. read_at(offset,
// buffer, count) fills the buffer from the file, false when it cannot.
template <typename ReadAt>
bool chunk_cut_short(uint64_t size, ReadAt&& read_at) {
  unsigned char head[12];
  if (!read_at(0, head, sizeof head)) return false;
  bool little;
  const char* wanted;
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    little = true;
    wanted = "data";
  } else if (std::memcmp(head, "FORM", 4) == 0 &&
             (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
    little = false;
    wanted = "SSND";
  } else {
    return false;
  }
  uint64_t at = 12;
  for (int chunks = 0; chunks < 4096 && at + 8 <= size; ++chunks) {
    unsigned char ch[8];
    if (!read_at(at, ch, sizeof ch)) return false;
    const uint32_t len = little ? le32(ch + 4) : be32(ch + 4);
    if (std::memcmp(ch, wanted, 4) == 0) return len != 0 && len != 0xFFFFFFFFu && at + 8 + len > size;
    at += 8 + static_cast<uint64_t>(len) + (len & 1u);
  }
  return false;
}

bool sample_chunk_cut_short(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return chunk_cut_short(static_cast<uint64_t>(st.st_size), [fd](uint64_t at, unsigned char* buf, std::size_t n) {
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  });
}

// A decoded sample (full scale 1.0) in 16-bit units; NaN and infinities,
// which no scaling makes a level, count as silence.
double sample_units(double x, std::size_t& non_finite) {
  if (!std::isfinite(x)) {
    ++non_finite;
    return 0.0;
  }
  return x * 32768.0;
}

// A level in 16-bit units, rounded to the nearest (halves away from 0) and
// clipped. 16-bit PCM and G.711 arrive as whole numbers and stay exact.
int16_t units_to_pcm(double v) {
  const double r = std::round(v);
  if (r <= -32768.0) return -32768;
  if (r >= 32767.0) return 32767;
  return static_cast<int16_t>(r);
}

// Reads every frame as doubles, the one scale libsndfile gives every format
// (integer PCM normalised to 1.0, float as stored), and hands on the mean of
// the channels in 16-bit units. Integer sums of 16-bit samples are exact in a
// double, so the mean of PCM channels rounds as integer arithmetic would.
template <typename Mono>
void read_frames(SNDFILE* f, const SF_INFO& info, line_audio& a, Mono&& mono) {
  std::vector<double> chunk(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(info.channels));
  const auto channels = static_cast<std::size_t>(info.channels);
  for (;;) {
    const sf_count_t got = sf_readf_double(f, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    a.frames_read += got;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      const double* frame = &chunk[i * channels];
      double sum = 0.0;
      for (std::size_t c = 0; c < channels; ++c) sum += sample_units(frame[c], a.non_finite_samples);
      mono(channels == 1 ? sum : sum / static_cast<double>(channels));
    }
  }
}

// Encodings whose samples libsndfile's 16-bit reads give exactly: 16 bits or
// fewer, integer. Any other (24 and 32 bits, float, lossy codecs) is read as
// doubles and rounded.
bool exact_in_16_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_ALAC_16:
      return true;
    default:
      return false;
  }
}

// Mean of the channels of one frame, rounded to the nearest (halves away
// from 0), as the double path rounds it.
int16_t mix_frame(const int16_t* frame, std::size_t channels) {
  if (channels == 1) return frame[0];
  long sum = 0;
  for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
  const auto n = static_cast<long>(channels);
  return static_cast<int16_t>(sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n));
}

void read_at_line_rate(SNDFILE* f, const SF_INFO& info, line_audio& a) {
  if (!exact_in_16_bits(info.format)) {
    read_frames(f, info, a, [&a](double v) { a.samples.push_back(units_to_pcm(v)); });
    return;
  }
  // The common case (16-bit PCM, G.711) read as it is stored: a third of the
  // time of reading doubles.
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<int16_t> chunk(static_cast<std::size_t>(kChunkFrames) * channels);
  for (;;) {
    const sf_count_t got = sf_readf_short(f, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    a.frames_read += got;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) a.samples.push_back(mix_frame(&chunk[i * channels], channels));
  }
}

void read_resampled(SNDFILE* f, const SF_INFO& info, line_audio& a) {
  resampler rs(info.samplerate, kLineRate, 1);
  std::vector<float> mono;
  mono.reserve(static_cast<std::size_t>(kChunkFrames));
  std::vector<float> converted;
  const auto feed = [&] {
    rs.process(mono, converted);
    mono.clear();
    for (const float x : converted) a.samples.push_back(float_to_pcm(x));
    converted.clear();
  };
  read_frames(f, info, a, [&](double v) {
    mono.push_back(static_cast<float>(v / 32768.0));
    if (mono.size() == static_cast<std::size_t>(kChunkFrames)) feed();
  });
  feed();
  rs.flush(converted);
  for (const float x : converted) a.samples.push_back(float_to_pcm(x));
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

bool sample_chunk_cut_short(std::span<const unsigned char> file) {
  return chunk_cut_short(file.size(), [file](uint64_t at, unsigned char* buf, std::size_t n) {
    if (at > file.size() || n > file.size() - at) return false;
    std::memcpy(buf, file.data() + at, n);
    return true;
  });
}

namespace {

// libsndfile keeps the reason an open failed in one process-wide value that
// every later open sets again (a successful one to "No Error."), so with files
// opened on several threads sf_strerror(nullptr) could name another file's
// fault. Every open goes through here: opens are serialised, and a failure's
// reason is read before the next open can start.
template <class Open>
SNDFILE* open_serialised(Open open, std::string& why) {
  static std::mutex opening;
  const std::lock_guard<std::mutex> hold(opening);
  SNDFILE* f = open();
  if (!f) why = sf_strerror(nullptr);
  return f;
}

}  // namespace

SNDFILE* open_sndfile_on(int fd, int mode, SF_INFO& info, std::string& why) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  return open_serialised([&] { return sf_open_fd(own, mode, &info, SF_TRUE); }, why);
}

SNDFILE* open_sndfile_virtual(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* user, std::string& why) {
  return open_serialised([&] { return sf_open_virtual(&io, mode, &info, user); }, why);
}

line_audio read_line_audio(const std::string& path) {
  files::unique_fd fd;
  try {
    fd = files::open_regular_for_reading(path);
  } catch (const files::file_error& e) {
    throw audio_error(e.what());
  }
  return read_line_audio(fd.get());
}

line_audio read_line_audio(int fd) {
  SF_INFO info{};
  sndfile_ptr f = open_for_reading(fd, info);
  line_audio a = read_opened_audio(f.get(), info);
  a.truncated = a.truncated || sample_chunk_cut_short(fd);
  return a;
}

line_audio read_opened_audio(SNDFILE* f, const SF_INFO& info) {
  if (info.samplerate < kLowestRate)
    throw audio_error("a sample rate of " + std::to_string(info.samplerate) + " Hz; the lowest read is " +
                      std::to_string(kLowestRate) + " Hz");
  line_audio a;
  a.source = {info.samplerate, info.channels, info.frames, describe_format(info.format)};
  if (info.frames > 0 && info.frames != SF_COUNT_MAX && info.samplerate == kLineRate)
    a.samples.reserve(static_cast<std::size_t>(info.frames));
  if (info.samplerate == kLineRate)
    read_at_line_rate(f, info, a);
  else
    read_resampled(f, info, a);
  // Fewer frames than the stream stated (FLAC's sample count, say) is a cut
  // file, whatever error the decoder gave for it; an error with every frame
  // read is a broken file.
  const bool short_read = info.frames > 0 && info.frames != SF_COUNT_MAX && a.frames_read < info.frames;
  if (!short_read && sf_error(f) != SF_ERR_NO_ERROR) throw audio_error(std::string("read error: ") + sf_strerror(f));
  a.truncated = short_read;
  return a;
}

void write_audio(const std::string& path, std::span<const int16_t> interleaved, int sample_rate, int channels,
                 encoding enc, const files::output_rules& rules) {
  try {
    files::atomic_output out(path, rules);
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = sndfile_format(enc);
    std::string why;
    SNDFILE* raw = open_sndfile_on(out.fd(), SFM_WRITE, info, why);
    if (!raw) throw audio_error("cannot write: " + why);
    sndfile_ptr f(raw);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    if (sf_writef_short(f.get(), interleaved.data(), frames) != frames)
      throw audio_error(std::string("write error: ") + sf_strerror(f.get()));
    if (sf_close(f.release()) != 0) throw audio_error("write error on close");
    // The header is written last, on close, where libsndfile may not report a
    // failed write: read the file back and check it holds every frame.
    if (::lseek(out.fd(), 0, SEEK_SET) != 0) throw audio_error(std::string("write error: ") + std::strerror(errno));
    SF_INFO check{};
    SNDFILE* back = open_sndfile_on(out.fd(), SFM_READ, check, why);
    if (!back) throw audio_error("write error: the file written cannot be read back (" + why + ")");
    const sf_count_t stated = check.frames;
    sf_close(back);
    if (stated != frames || sample_chunk_cut_short(out.fd()))
      throw audio_error("write error: the file written holds " + std::to_string(stated) + " of " +
                        std::to_string(frames) + " frames");
    out.commit();
  } catch (const files::file_error& e) {
    throw audio_error(e.what());
  }
}

void write_audio(const std::string& path, std::span<const int16_t> interleaved, int sample_rate, int channels,
                 encoding enc) {
  files::output_rules replace;
  replace.overwrite = true;
  write_audio(path, interleaved, sample_rate, channels, enc, replace);
}

}  // namespace tessic::audio
