#include "host/audio/audio_reader.h"

#include "host/audio/resampler.h"
#include "host/files/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tessic::audio {
namespace {

constexpr sf_count_t kChunkFrames = 4096;
constexpr std::size_t kPipeRead = 65536;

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

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int sndfile_raw_format(raw_encoding e) {
  switch (e) {
    case raw_encoding::s16le: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case raw_encoding::s16be: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
    case raw_encoding::u8: return SF_FORMAT_RAW | SF_FORMAT_PCM_U8;
    case raw_encoding::s8: return SF_FORMAT_RAW | SF_FORMAT_PCM_S8;
    case raw_encoding::ulaw: return SF_FORMAT_RAW | SF_FORMAT_ULAW;
    case raw_encoding::alaw: return SF_FORMAT_RAW | SF_FORMAT_ALAW;
    case raw_encoding::f32le: return SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
  }
  return 0;
}

SF_INFO raw_info(const raw_format& f) {
  SF_INFO info{};
  info.samplerate = f.sample_rate;
  info.channels = f.channels;
  info.format = sndfile_raw_format(f.encoding);
  return info;
}

void check_whole_frames(uint64_t bytes, const raw_format& f) {
  const uint64_t frame = static_cast<uint64_t>(raw_sample_bytes(f.encoding)) * static_cast<uint64_t>(f.channels);
  if (bytes % frame != 0)
    throw audio_error("headerless audio of " + std::to_string(bytes) + " bytes is no whole number of " +
                      std::to_string(frame) + "-byte frames (cut short, or not this format)");
}

void check_raw_format(const raw_format& f) {
  if (f.sample_rate < 1) throw audio_error("headerless audio needs a sample rate above 0");
  if (f.channels < 1) throw audio_error("headerless audio needs at least one channel");
}

void check_lowest_rate(const SF_INFO& info) {
  if (info.samplerate < kLowestRate)
    throw audio_error("a sample rate of " + std::to_string(info.samplerate) + " Hz; the lowest read is " +
                      std::to_string(kLowestRate) + " Hz");
}

// The container that a file's first four bytes announce, or null: the
// headers libsndfile reads. Headerless audio that starts with one of these
// by chance is all but impossible; a file misnamed (a WAV saved as .ul) or
// given to --raw by mistake would be decoded as samples, header and all,
// and analysed as noise.
const char* header_kind(const unsigned char* head, std::size_t n) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 7> kMagic{{{"RIFF", "WAV (RIFF)"},
                                                                                   {"RIFX", "WAV (RIFX)"},
                                                                                   {"RF64", "WAV (RF64)"},
                                                                                   {"FORM", "AIFF (FORM)"},
                                                                                   {"fLaC", "FLAC"},
                                                                                   {"OggS", "Ogg"},
                                                                                   {".snd", "Sun/NeXT (.snd)"}}};
  if (n < 4) return nullptr;
  const std::string_view start(reinterpret_cast<const char*>(head), 4);
  for (const auto& [magic, kind] : kMagic)
    if (start == magic) return kind;
  return nullptr;
}

std::string header_warning(const char* kind, const std::string& claim) {
  return claim + ", but the file starts with a " + kind + " header: read as the file it is";
}

audio_error header_refusal(const char* kind, const std::string& claim, const char* why) {
  return audio_error(claim + ", but the file starts with a " + kind + " header that cannot be read (" + why +
                     "); not read as headerless samples");
}

// Opens for reading by the file's header, with a message that says what is
// wrong. libsndfile reads through the descriptor, so the file checked is the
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

// A decoded sample (full scale 1.0) in 16-bit units; NaN and infinities,
// which no scaling makes a level, count as silence.
double sample_units(double x, std::size_t& non_finite) {
  if (!std::isfinite(x)) {
    ++non_finite;
    return 0.0;
  }
  return x * 32768.0;
}

// The mean of one frame's channels in 16-bit units. Integer sums of 16-bit
// samples are exact in a double, so the mean of PCM channels rounds as
// integer arithmetic would.
double mean_units(const double* frame, std::size_t channels, std::size_t& non_finite) {
  double sum = 0.0;
  for (std::size_t c = 0; c < channels; ++c) sum += sample_units(frame[c], non_finite);
  return channels == 1 ? sum : sum / static_cast<double>(channels);
}

// A level in 16-bit units, rounded to the nearest (halves away from 0) and
// clipped. 16-bit PCM and G.711 arrive as whole numbers and stay exact.
int16_t units_to_pcm(double v) {
  const double r = std::round(v);
  if (r <= -32768.0) return -32768;
  if (r >= 32767.0) return 32767;
  return static_cast<int16_t>(r);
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

// Standard input as libsndfile reads it through its virtual I/O. While a
// header is read every byte is kept (libsndfile seeks back in it); once the
// samples are read as they arrive, only the bytes not yet read are. Offsets
// that libsndfile sees start at origin: 0 for a whole input or headerless
// audio, the first byte of the samples for a WAV or AIFF whose header was
// read here.
class input_stream {
 public:
  explicit input_stream(int fd) : fd_(fd) {}
  // A regular file read from its start, whatever its descriptor's offset
  // (which libsndfile, reading a duplicate of it, shares and moves).
  static std::unique_ptr<input_stream> of_file(int fd) {
    auto s = std::make_unique<input_stream>(fd);
    s->positioned_ = true;
    return s;
  }

  // Reads until the input holds `to` bytes or ends; whether it holds them.
  bool fill_to(int64_t to) {
    while (total() < to && !eof_) read_some();
    return total() >= to;
  }
  void read_to_end() {
    while (!eof_) read_some();
  }
  int64_t total() const { return base_ + static_cast<int64_t>(buf_.size()); }
  // Bytes from absolute offset at (held: at >= base_, at + n <= total()).
  const unsigned char* at(int64_t at) const { return buf_.data() + (at - base_); }
  // Every byte so far (before any is dropped: a whole input, a header).
  std::span<const unsigned char> whole() const { return buf_; }
  void check() const {
    if (error_)
      throw audio_error(std::string(positioned_ ? "cannot read the file: " : "cannot read standard input: ") +
                        std::strerror(error_));
  }
  // Swaps the four bytes held at absolute offset at with bytes.
  void swap_bytes(int64_t at, std::array<unsigned char, 4>& bytes) {
    std::swap_ranges(bytes.begin(), bytes.end(), buf_.begin() + (at - base_));
  }

  // The whole input, read to its end, as one seekable file.
  void serve_whole() {
    read_to_end();
    origin_ = 0;
    pos_ = 0;
    end_ = -1;
    length_ = total();
    view_ = false;
  }
  // What has come, from origin to end, as a file of that length: nothing
  // more is read (a look at the header before the samples are streamed).
  void serve_view(int64_t origin, int64_t end) {
    origin_ = origin;
    pos_ = origin;
    end_ = std::min(end, total());
    length_ = end_ - origin;
    frame_ = 1;
    view_ = true;
  }
  // The samples from origin on as they come, frame bytes at a time (a short
  // read that ended inside a frame would make libsndfile drop its bytes),
  // up to data_bytes (< 0: to the end of the input).
  void serve_stream(int64_t origin, int64_t data_bytes, int frame_bytes) {
    origin_ = origin;
    pos_ = origin;
    end_ = data_bytes < 0 ? -1 : origin + data_bytes;
    frame_ = frame_bytes;
    // No length is known: libsndfile, told of a huge one, reads to the end.
    length_ = int64_t{1} << 50;
    view_ = false;
  }
  // libsndfile has opened the stream: bytes read need no longer be kept.
  void opened() { keep_ = false; }
  // Bytes of samples that came (at most data_bytes).
  int64_t samples_taken() const {
    const int64_t upto = end_ >= 0 ? std::min(total(), end_) : total();
    return std::max<int64_t>(upto - origin_, 0);
  }

  static sf_count_t vio_length(void* user) { return static_cast<input_stream*>(user)->length_; }
  static sf_count_t vio_tell(void* user) {
    auto* s = static_cast<input_stream*>(user);
    return s->pos_ - s->origin_;
  }
  static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    return static_cast<input_stream*>(user)->seek(offset, whence);
  }
  static sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    return static_cast<input_stream*>(user)->read(static_cast<unsigned char*>(ptr), count);
  }
  static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

 private:
  void read_some() {
    const std::size_t old = buf_.size();
    buf_.resize(old + kPipeRead);
    for (;;) {
      const ssize_t got = positioned_ ? ::pread(fd_, buf_.data() + old, kPipeRead, static_cast<off_t>(base_) + static_cast<off_t>(old))
                                      : ::read(fd_, buf_.data() + old, kPipeRead);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) eof_ = true;
      buf_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      return;
    }
  }

  sf_count_t seek(sf_count_t offset, int whence) {
    int64_t to = origin_ + offset;
    if (whence == SEEK_CUR) to = pos_ + offset;
    if (whence == SEEK_END) to = origin_ + length_ + offset;
    // Forward past what came: read on to it (libsndfile skipping a chunk).
    if (to > total() && !view_) fill_to(std::min<int64_t>(to, origin_ + length_));
    pos_ = std::clamp<int64_t>(to, base_, view_ ? end_ : total());
    return pos_ - origin_;
  }

  sf_count_t read(unsigned char* out, sf_count_t count) {
    if (end_ >= 0) count = std::max<sf_count_t>(std::min<sf_count_t>(count, end_ - pos_), 0);
    int64_t n = 0;
    for (;;) {
      const int64_t held = total() - pos_;
      if (held >= count || eof_ || view_) {
        n = std::min<int64_t>(held, count);
        break;
      }
      // A short read: what has come, ending on a frame's edge; never none.
      n = held - (pos_ - origin_ + held) % frame_;
      if (n > 0) break;
      read_some();
    }
    if (n <= 0) return 0;
    std::memcpy(out, at(pos_), static_cast<std::size_t>(n));
    pos_ += n;
    if (!keep_ && pos_ - base_ >= static_cast<int64_t>(kPipeRead)) {
      buf_.erase(buf_.begin(), buf_.begin() + (pos_ - base_));
      base_ = pos_;
    }
    return n;
  }

  int fd_;
  std::vector<unsigned char> buf_;  // bytes from offset base_ on
  int64_t base_ = 0;
  int64_t pos_ = 0;
  int64_t origin_ = 0;
  int64_t end_ = -1;
  int64_t length_ = 0;
  int64_t frame_ = 1;
  bool keep_ = true;
  bool view_ = false;
  bool eof_ = false;
  bool positioned_ = false;
  int error_ = 0;
};

// A regular file as libsndfile reads it through its virtual I/O, the size of
// its sample chunk shown as given (a header that states no samples shown
// stating those that follow it). Read by pread: the descriptor's offset is
// not used.
class patched_file {
 public:
  patched_file(int fd, int64_t length, const unfinished_header& u) : fd_(fd), length_(length), u_(u) {}

  static sf_count_t vio_length(void* user) { return static_cast<patched_file*>(user)->length_; }
  static sf_count_t vio_tell(void* user) { return static_cast<patched_file*>(user)->pos_; }
  static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<patched_file*>(user);
    const int64_t from = whence == SEEK_CUR ? f->pos_ : whence == SEEK_END ? f->length_ : 0;
    f->pos_ = std::clamp<int64_t>(from + offset, 0, f->length_);
    return f->pos_;
  }
  static sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<patched_file*>(user);
    auto* out = static_cast<unsigned char*>(ptr);
    const int64_t n = std::max<int64_t>(std::min<int64_t>(count, f->length_ - f->pos_), 0);
    ssize_t got;
    do {
      got = ::pread(f->fd_, out, static_cast<std::size_t>(n), static_cast<off_t>(f->pos_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    const auto at = static_cast<int64_t>(f->u_.size_at);
    for (int64_t k = std::max(at, f->pos_); k < std::min(at + 4, f->pos_ + got); ++k)
      out[k - f->pos_] = f->u_.size[static_cast<std::size_t>(k - at)];
    f->pos_ += got;
    return got;
  }
  static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

 private:
  int fd_;
  int64_t length_;
  int64_t pos_ = 0;
  unfinished_header u_;
};

// Where the samples of a file from a pipe are and how libsndfile decodes
// them headerless just as it decodes them in the file.
struct stream_layout {
  SF_INFO info{};              // as headerless audio
  int container_format = 0;    // what the file is, for its description
  int64_t data_at = 0;         // the first byte of the samples
  int64_t data_bytes = -1;     // as the header states; -1 (0xFFFFFFFF): until the end
  // The header states no samples, as a writer stopped before it could go
  // back and write their size leaves it: the samples are what follows
  // (data_bytes -1). size_at: where that size is in the header.
  bool stated_empty = false;
  int64_t size_at = 0;
};

constexpr int64_t kHeaderLimit = 1 << 20;

int sample_bytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 1;
  }
}

uint32_t be32(const unsigned char* p) { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24; }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }

// The chunks of a RIFF/WAVE or FORM/AIFF header as they come, up to the
// sample chunk: the format chunk once, before it, through format(body, len,
// layout), the sample chunk through samples(at, len, layout), both false to
// give up; no odd-sized chunk on the way, none larger than kHeaderLimit.
template <typename Format, typename Samples>
std::optional<stream_layout> walk_header(input_stream& in, const char* magic, const char* kind, bool big_endian,
                                         const char* format_id, const char* samples_id, Format&& format,
                                         Samples&& samples) {
  if (!in.fill_to(12) || std::memcmp(in.at(0), magic, 4) != 0 || std::memcmp(in.at(8), kind, 4) != 0)
    return std::nullopt;
  stream_layout layout;
  bool have_format = false;
  int64_t at = 12;
  while (at < kHeaderLimit && in.fill_to(at + 8)) {
    // The chunk's id is taken before fill_to reads on: more input may move
    // the buffer that in.at points into.
    const unsigned char* ch = in.at(at);
    const uint32_t len = big_endian ? be32(ch + 4) : le32(ch + 4);
    const bool is_samples = std::memcmp(ch, samples_id, 4) == 0;
    const bool is_format = std::memcmp(ch, format_id, 4) == 0;
    if (is_samples) {
      if (!have_format || !samples(at, len, layout)) return std::nullopt;
      return layout;
    }
    if ((len & 1u) != 0 || len > kHeaderLimit || !in.fill_to(at + 8 + len)) return std::nullopt;
    if (is_format) {
      if (have_format || !format(in.at(at + 8), len, layout)) return std::nullopt;
      have_format = true;
    }
    at += 8 + len;
  }
  return std::nullopt;
}

// A plain RIFF/WAVE file: PCM of 8 to 32 bits, float, A-law, mu-law (also as
// WAVE_FORMAT_EXTENSIBLE), one "fmt " chunk before the "data" chunk.
std::optional<stream_layout> wav_layout(input_stream& in) {
  const auto format = [](const unsigned char* f, uint32_t len, stream_layout& w) {
    if (len < 16) return false;
    int tag = le16(f);
    int container = SF_FORMAT_WAV;
    // WAVE_FORMAT_EXTENSIBLE: the encoding is the sub-format's first two
    // bytes, when the rest is the standard GUID's (PCM or float).
    static constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (tag == 0xFFFE) {
      if (len < 40 || le16(f + 16) < 22 || std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0) return false;
      tag = le16(f + 24);
      if (tag != 1 && tag != 3) return false;
      container = SF_FORMAT_WAVEX;
    }
    const int channels = le16(f + 2);
    const uint32_t rate = le32(f + 4);
    const int block = le16(f + 12);
    const int bits = le16(f + 14);
    int sub = 0;
    if (tag == 1 && bits == 8) sub = SF_FORMAT_PCM_U8;
    if (tag == 1 && bits == 16) sub = SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    if (tag == 1 && bits == 24) sub = SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE;
    if (tag == 1 && bits == 32) sub = SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE;
    if (tag == 3 && bits == 32) sub = SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    if (tag == 3 && bits == 64) sub = SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE;
    if (tag == 6 && bits == 8) sub = SF_FORMAT_ALAW;
    if (tag == 7 && bits == 8) sub = SF_FORMAT_ULAW;
    if (sub == 0 || channels < 1 || channels > 256 || rate < 1 || rate > 0x7FFFFFFFu || block != channels * bits / 8)
      return false;
    w.info.samplerate = static_cast<int>(rate);
    w.info.channels = channels;
    w.info.format = SF_FORMAT_RAW | sub;
    w.container_format = container | (sub & SF_FORMAT_SUBMASK);
    return true;
  };
  const auto samples = [](int64_t at, uint32_t len, stream_layout& w) {
    w.data_at = at + 8;
    w.size_at = at + 4;
    w.stated_empty = len == 0;
    if (len != 0 && len != 0xFFFFFFFFu) w.data_bytes = len;
    return true;
  };
  return walk_header(in, "RIFF", "WAVE", false, "fmt ", "data", format, samples);
}

// The rate of an AIFF "COMM" chunk, an 80-bit extended float (sign, 15-bit
// exponent biased by 16383, 64-bit mantissa with its leading 1): whole
// positive rates below 2^31 only.
std::optional<uint32_t> aiff_rate(const unsigned char* p) {
  const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383;
  uint64_t mantissa = 0;
  for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | p[i];
  if ((p[0] & 0x80) != 0 || exponent < 0 || exponent > 30 || (mantissa >> 63) == 0) return std::nullopt;
  const int shift = 63 - exponent;
  if ((mantissa & ((uint64_t{1} << shift) - 1)) != 0) return std::nullopt;
  return static_cast<uint32_t>(mantissa >> shift);
}

// A plain AIFF file: PCM of 8 to 32 bits, one "COMM" chunk before the
// "SSND" chunk, its samples right after the SSND header (offset 0).
std::optional<stream_layout> aiff_layout(input_stream& in) {
  const auto format = [](const unsigned char* f, uint32_t len, stream_layout& a) {
    if (len < 18) return false;
    const int channels = be16(f);
    const int bits = be16(f + 6);
    const auto rate = aiff_rate(f + 8);
    int sub = 0;
    if (bits == 8) sub = SF_FORMAT_PCM_S8;
    if (bits == 16) sub = SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
    if (bits == 24) sub = SF_FORMAT_PCM_24 | SF_ENDIAN_BIG;
    if (bits == 32) sub = SF_FORMAT_PCM_32 | SF_ENDIAN_BIG;
    if (sub == 0 || channels < 1 || channels > 256 || !rate || *rate < 1) return false;
    a.info.samplerate = static_cast<int>(*rate);
    a.info.channels = channels;
    a.info.format = SF_FORMAT_RAW | sub;
    a.container_format = SF_FORMAT_AIFF | (sub & SF_FORMAT_SUBMASK);
    return true;
  };
  const auto samples = [&in](int64_t at, uint32_t len, stream_layout& a) {
    // A size of 0 libsndfile reads to the end (left to it); 8 (the offset
    // and block size alone) states no samples.
    if (len < 8 || len == 0xFFFFFFFFu || !in.fill_to(at + 16) || be32(in.at(at + 8)) != 0) return false;
    a.data_at = at + 16;
    a.size_at = at + 4;
    a.stated_empty = len == 8;
    if (len != 8) a.data_bytes = len - 8;
    return true;
  };
  return walk_header(in, "FORM", "AIFF", true, "COMM", "SSND", format, samples);
}

}  // namespace

struct audio_reader::state {
  // What to look at once the samples end.
  enum class end_check {
    none,           // headerless file by name: checked whole at open
    file_header,    // a file by name: its sample chunk against its size
    whole_input,    // standard input read whole: the same on its bytes
    stream_header,  // a WAV or AIFF read as it came: the samples against its sample chunk
    stream_frames,  // headerless standard input: whole frames
  };

  files::unique_fd own_fd;
  int fd = -1;
  std::unique_ptr<input_stream> in;
  sndfile_ptr file;
  SF_INFO info{};
  source_info source;
  bool exact16 = false;
  bool frames_stated = true;  // info.frames is the input's own count, not a stream's guess
  end_check check = end_check::none;
  int64_t stated_data_bytes = -1;
  bool stated_empty = false;  // the header states no samples; read what follows it
  // Bytes after a header stating no samples, shown to libsndfile stating them.
  uint64_t unfinished_bytes = 0;
  std::unique_ptr<patched_file> patched;  // what it reads such a file through
  int stream_frame_bytes = 1;
  raw_format stream_raw;
  // A file said to be headerless that holds a header: its errors say so.
  const char* kind = nullptr;
  std::string claim;

  std::vector<int16_t> shorts;
  std::vector<double> doubles;
  int64_t frames_read = 0;
  std::size_t non_finite = 0;
  bool truncated = false;
  bool ended = false;
  std::vector<std::string> warnings;

  void opened(SNDFILE* f, const SF_INFO& i, int described_format) {
    file.reset(f);
    info = i;
    exact16 = exact_in_16_bits(info.format);
    source = {info.samplerate, info.channels, info.frames, describe_format(described_format)};
  }

  // A file by name (or descriptor) read by its header.
  void open_container(int file_fd) {
    fd = file_fd;
    check = end_check::file_header;
    const bool unfinished = bytes_after_empty_sample_chunk(file_fd).bytes != 0;
    SF_INFO i{};
    try {
      sndfile_ptr f = open_for_reading(fd, i);
      check_lowest_rate(i);
      opened(f.release(), i, i.format);
    } catch (const audio_error&) {
      // Such a header libsndfile may refuse as it stands (an AIFF sample
      // offset beyond the samples it states), and read once finished.
      if (!unfinished) throw;
      open_unfinished(file_fd);
      if (!file) throw;
      return;
    }
    if (unfinished) open_unfinished(file_fd);
  }

  // libsndfile reads a WAV or AIFF whose header states no samples as empty.
  // The bytes that follow that header are read as the samples, as from a
  // pipe.
  void open_unfinished(int file_fd) {
    in = input_stream::of_file(file_fd);
    auto layout = wav_layout(*in);
    if (!layout) layout = aiff_layout(*in);
    in->check();
    SF_INFO i{};
    std::string why;
    SNDFILE* f = layout && layout->stated_empty && in->fill_to(layout->data_at + 1) && sndfile_agrees(*layout)
                     ? open_layout(*layout, i, why)
                     : nullptr;
    if (!f) {
      in.reset();
      open_patched(file_fd);
      return;
    }
    opened(f, i, layout->container_format);
  }

  // Any other format libsndfile reads (GSM 6.10, ADPCM, AIFF-C, ...): the
  // file shown to it with the sample chunk's size stating what follows, as
  // the finished file would.
  void open_patched(int file_fd) {
    const unfinished_header u = bytes_after_empty_sample_chunk(file_fd);
    struct stat st {};
    if (u.bytes == 0 || ::fstat(file_fd, &st) != 0) return;
    unfinished_bytes = u.bytes;
    auto p = std::make_unique<patched_file>(file_fd, static_cast<int64_t>(st.st_size), u);
    SF_VIRTUAL_IO io{patched_file::vio_length, patched_file::vio_seek, patched_file::vio_read, patched_file::vio_write,
                     patched_file::vio_tell};
    SF_INFO i{};
    std::string why;
    SNDFILE* f = open_sndfile_virtual(io, SFM_READ, i, p.get(), why);
    if (!f) return;
    sndfile_ptr held(f);
    if (i.channels < 1 || i.samplerate < 1) return;
    check_lowest_rate(i);
    patched = std::move(p);
    opened(held.release(), i, i.format);
  }

  void open_raw_file(const std::string& path, const raw_format& raw, const std::string& said) {
    check_raw_format(raw);
    try {
      own_fd = files::open_regular_for_reading(path);
    } catch (const files::file_error& e) {
      throw audio_error(e.what());
    }
    fd = own_fd.get();
    unsigned char head[4];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (const char* k = header_kind(head, got > 0 ? static_cast<std::size_t>(got) : 0)) {
      try {
        open_container(fd);
      } catch (const audio_error& e) {
        throw header_refusal(k, said, e.what());
      }
      kind = k;
      claim = said;
      warnings.push_back(header_warning(k, said));
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw audio_error(std::strerror(errno));
    check_whole_frames(static_cast<uint64_t>(st.st_size), raw);
    SF_INFO i = raw_info(raw);
    std::string why;
    SNDFILE* f = open_sndfile_on(fd, SFM_READ, i, why);
    if (!f) throw audio_error("cannot read the headerless audio (" + why + ")");
    sndfile_ptr held(f);
    check_lowest_rate(i);
    opened(held.release(), i, i.format);
    check = end_check::none;
  }

  SNDFILE* open_stream(SF_INFO& i, std::string& why) {
    SF_VIRTUAL_IO io{input_stream::vio_length, input_stream::vio_seek, input_stream::vio_read,
                     input_stream::vio_write, input_stream::vio_tell};
    SNDFILE* f = open_sndfile_virtual(io, SFM_READ, i, in.get(), why);
    in->check();
    in->opened();
    return f;
  }

  // Whether libsndfile, given the header and the first samples that have
  // come, reads the file as the layout says: the same channels, rate and
  // encoding, and the same first frames from the same offset. Where it would
  // not (a header it refuses, samples it takes for another codec), the input
  // is read whole and handed to it, as a file by name would be.
  bool sndfile_agrees(const stream_layout& w) {
    constexpr sf_count_t kFrames = 16;
    const int frame_bytes = w.info.channels * sample_bytes(w.info.format);
    const int64_t end = w.data_bytes < 0 ? w.data_at + kFrames * frame_bytes
                                         : w.data_at + std::min<int64_t>(w.data_bytes, kFrames * frame_bytes);
    in->fill_to(end);
    in->check();
    // A header that states no samples is shown to libsndfile stating those
    // in view, so that it reads them as it would in the finished file (the
    // bytes as they came are put back after).
    std::array<unsigned char, 4> size{};
    if (w.stated_empty) {
      const bool aiff = (w.container_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
      const auto n = static_cast<uint32_t>(std::min(end, in->total()) - w.data_at + (aiff ? 8 : 0));
      for (int k = 0; k < 4; ++k) size[static_cast<std::size_t>(k)] = static_cast<unsigned char>(n >> (aiff ? 24 - 8 * k : 8 * k));
      in->swap_bytes(w.size_at, size);
    }
    SF_VIRTUAL_IO io{input_stream::vio_length, input_stream::vio_seek, input_stream::vio_read,
                     input_stream::vio_write, input_stream::vio_tell};
    std::string why;
    in->serve_view(0, end);
    SF_INFO as_file{};
    const sndfile_ptr file_view(open_sndfile_virtual(io, SFM_READ, as_file, in.get(), why));
    // One view at a time: the file's frames are read before the samples alone
    // are looked at.
    const auto values = static_cast<std::size_t>(kFrames * w.info.channels);
    std::vector<double> a(values);
    std::vector<double> b(values);
    const sf_count_t got = file_view ? sf_readf_double(file_view.get(), a.data(), kFrames) : 0;
    if (w.stated_empty) in->swap_bytes(w.size_at, size);
    if (!file_view || as_file.channels != w.info.channels || as_file.samplerate != w.info.samplerate ||
        (as_file.format & SF_FORMAT_SUBMASK) != (w.info.format & SF_FORMAT_SUBMASK) ||
        (as_file.format & SF_FORMAT_TYPEMASK) != (w.container_format & SF_FORMAT_TYPEMASK))
      return false;
    in->serve_view(w.data_at, end);
    SF_INFO as_raw = w.info;
    const sndfile_ptr raw(open_sndfile_virtual(io, SFM_READ, as_raw, in.get(), why));
    if (!raw) return false;
    return got == sf_readf_double(raw.get(), b.data(), kFrames) &&
           std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got * w.info.channels) * sizeof(double)) == 0;
  }

  // The samples of a WAV or AIFF whose header was read here, decoded
  // headerless as they come. Null with why when libsndfile cannot open them.
  SNDFILE* open_layout(const stream_layout& layout, SF_INFO& i, std::string& why) {
    stream_frame_bytes = layout.info.channels * sample_bytes(layout.info.format);
    in->serve_stream(layout.data_at, layout.data_bytes, stream_frame_bytes);
    i = layout.info;
    SNDFILE* f = open_stream(i, why);
    if (f) {
      check = end_check::stream_header;
      stated_data_bytes = layout.data_bytes;
      stated_empty = layout.stated_empty;
      frames_stated = false;
      i.frames = layout.data_bytes < 0 ? 0 : layout.data_bytes / stream_frame_bytes;
    }
    return f;
  }

  // Standard input by its header: a plain WAV or AIFF as it comes, anything
  // else read whole first. Null with why when libsndfile cannot open it.
  SNDFILE* open_input_container(SF_INFO& i, int& described, std::string& why) {
    auto layout = wav_layout(*in);
    if (!layout) layout = aiff_layout(*in);
    in->check();
    if (layout && sndfile_agrees(*layout)) {
      described = layout->container_format;
      return open_layout(*layout, i, why);
    }
    in->serve_whole();
    in->check();
    // A header stating no samples: shown stating those that follow it.
    unfinished_header u = bytes_after_empty_sample_chunk(in->whole());
    if (u.bytes != 0) {
      in->swap_bytes(static_cast<int64_t>(u.size_at), u.size);
      unfinished_bytes = u.bytes;
    }
    i = SF_INFO{};
    SNDFILE* f = open_stream(i, why);
    if (!f && u.bytes != 0 && in->whole().size() == static_cast<std::size_t>(in->total())) {
      // Refused so: read as it came, as libsndfile reads the file by name.
      in->swap_bytes(static_cast<int64_t>(u.size_at), u.size);
      in->serve_whole();
      i = SF_INFO{};
      f = open_stream(i, why);
    }
    described = i.format;
    check = end_check::whole_input;
    return f;
  }

  void open_standard_input(const std::optional<raw_format>& raw, int input_fd) {
    in = std::make_unique<input_stream>(input_fd);
    in->fill_to(12);
    in->check();
    const auto head = in->whole();
    const char* k = raw ? header_kind(head.data(), head.size()) : nullptr;
    SF_INFO i{};
    int described = 0;
    std::string why;
    if (k) {
      const std::string said = "--raw says headerless audio";
      SNDFILE* f = open_input_container(i, described, why);
      if (!f || i.channels < 1 || i.samplerate < 1) {
        if (f) sf_close(f);
        throw header_refusal(k, said, f ? "no channels or sample rate" : why.c_str());
      }
      sndfile_ptr held(f);
      check_lowest_rate(i);
      opened(held.release(), i, described);
      warnings.push_back(header_warning(k, said));
      return;
    }
    if (raw) {
      check_raw_format(*raw);
      i = raw_info(*raw);
      in->serve_stream(0, -1, raw_sample_bytes(raw->encoding) * raw->channels);
      SNDFILE* f = open_stream(i, why);
      if (!f) throw audio_error("cannot read the headerless audio (" + why + ")");
      sndfile_ptr held(f);
      if (i.channels < 1 || i.samplerate < 1) throw audio_error("audio without channels or sample rate");
      check_lowest_rate(i);
      i.frames = 0;
      opened(held.release(), i, i.format);
      check = end_check::stream_frames;
      stream_raw = *raw;
      frames_stated = false;
      return;
    }
    SNDFILE* f = open_input_container(i, described, why);
    if (!f)
      throw audio_error("not an audio file that can be read (" + why +
                        "); headerless audio needs --raw FORMAT --rate HZ");
    sndfile_ptr held(f);
    if (i.channels < 1 || i.samplerate < 1) throw audio_error("audio without channels or sample rate");
    check_lowest_rate(i);
    opened(held.release(), i, described);
  }

  // The samples have ended: read errors, and whether the input was cut.
  void finish() {
    ended = true;
    if (in) in->check();
    // Fewer frames than the file stated (FLAC's sample count, say) is a cut
    // file, whatever error the decoder gave for it; an error with every
    // frame read is a broken file.
    const bool short_read =
        frames_stated && info.frames > 0 && info.frames != SF_COUNT_MAX && frames_read < info.frames;
    if (!short_read && sf_error(file.get()) != SF_ERR_NO_ERROR) {
      const std::string why = std::string("read error: ") + sf_strerror(file.get());
      if (kind) throw header_refusal(kind, claim, why.c_str());
      throw audio_error(why);
    }
    truncated = short_read;
    switch (check) {
      case end_check::none: break;
      case end_check::file_header:
        truncated = truncated || sample_chunk_cut_short(fd);
        note_patched();
        break;
      case end_check::whole_input:
        truncated = truncated || sample_chunk_cut_short(in->whole());
        note_patched();
        break;
      case end_check::stream_header:
        truncated = truncated || (stated_data_bytes >= 0 && in->samples_taken() < stated_data_bytes);
        if (stated_empty) note_unfinished_header(in->samples_taken(), stream_frame_bytes);
        break;
      case end_check::stream_frames: check_whole_frames(static_cast<uint64_t>(in->samples_taken()), stream_raw); break;
    }
    if (!frames_stated) source.frames = frames_read;
  }

  // Samples that followed a header stating none: read, and said so.
  // frame_bytes 0: frames of no fixed size (a codec's blocks).
  void note_unfinished_header(int64_t bytes, int frame_bytes) {
    if (bytes == 0) return;
    std::string w = "the header states no audio data, but " + std::to_string(bytes) +
                    " bytes follow it (a recording whose header was never finished): read them as its " +
                    std::to_string(frames_read) + " frames";
    if (const int64_t rest = bytes - frames_read * frame_bytes; frame_bytes > 0 && rest > 0)
      w += "; the last " + std::to_string(rest) + " bytes, less than a frame, left out";
    warnings.push_back(w);
  }

  // Such a file shown to libsndfile stating its samples: read, or where it
  // read none of them, said, so that the call is not taken for empty.
  void note_patched() {
    if (unfinished_bytes == 0) return;
    if (frames_read > 0) {
      note_unfinished_header(static_cast<int64_t>(unfinished_bytes), 0);
      return;
    }
    const uint64_t bytes = unfinished_bytes;
    warnings.push_back("the header states no audio data, but " + std::to_string(bytes) +
                       " bytes follow it (a recording whose header was never finished); in this format they "
                       "cannot be read without that length: none read");
  }

  // Up to `want` frames into shorts or doubles; 0 at the end (finished).
  template <typename Decode>
  std::size_t read_frames(std::size_t want, bool as_shorts, Decode&& decode) {
    if (ended) return 0;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::size_t done = 0;
    while (done < want) {
      const sf_count_t ask = static_cast<sf_count_t>(std::min<std::size_t>(want - done, kChunkFrames));
      sf_count_t got;
      if (as_shorts) {
        shorts.resize(static_cast<std::size_t>(ask) * channels);
        got = sf_readf_short(file.get(), shorts.data(), ask);
      } else {
        doubles.resize(static_cast<std::size_t>(ask) * channels);
        got = sf_readf_double(file.get(), doubles.data(), ask);
      }
      if (got <= 0) {
        if (done == 0) finish();
        break;
      }
      decode(done, static_cast<std::size_t>(got), channels);
      frames_read += got;
      done += static_cast<std::size_t>(got);
      // A pipe gives what has come: hand it on rather than wait for more.
      if (got < ask) break;
    }
    return done;
  }
};

audio_reader::audio_reader(const std::string& name, const std::optional<raw_format>& forced, int standard_input)
    : s_(std::make_unique<state>()) {
  if (name == "-") {
    s_->open_standard_input(forced, standard_input);
    return;
  }
  if (forced) {
    s_->open_raw_file(name, *forced, "--raw says headerless audio");
    return;
  }
  if (const auto by_name = raw_format_for_name(name)) {
    s_->open_raw_file(name, *by_name,
                      "the name says headerless audio (" + std::filesystem::path(name).extension().string() + ")");
    return;
  }
  try {
    s_->own_fd = files::open_regular_for_reading(name);
  } catch (const files::file_error& e) {
    throw audio_error(e.what());
  }
  try {
    s_->open_container(s_->own_fd.get());
  } catch (const audio_error& e) {
    // libsndfile knows formats by their header: say what to do for one without.
    if (std::string_view(e.what()).starts_with("not an audio file"))
      throw audio_error(std::string(e.what()) + "; headerless audio needs --raw FORMAT --rate HZ");
    throw;
  }
}

audio_reader::audio_reader(int fd) : s_(std::make_unique<state>()) { s_->open_container(fd); }

audio_reader::~audio_reader() = default;
audio_reader::audio_reader(audio_reader&&) noexcept = default;
audio_reader& audio_reader::operator=(audio_reader&&) noexcept = default;

const source_info& audio_reader::source() const { return s_->source; }

std::size_t audio_reader::read(std::span<int16_t> out) {
  state& s = *s_;
  return s.read_frames(out.size(), s.exact16, [&](std::size_t at, std::size_t frames, std::size_t channels) {
    if (s.exact16) {
      for (std::size_t i = 0; i < frames; ++i) out[at + i] = mix_frame(&s.shorts[i * channels], channels);
    } else {
      for (std::size_t i = 0; i < frames; ++i)
        out[at + i] = units_to_pcm(mean_units(&s.doubles[i * channels], channels, s.non_finite));
    }
  });
}

std::size_t audio_reader::read(std::span<float> out) {
  state& s = *s_;
  return s.read_frames(out.size(), false, [&](std::size_t at, std::size_t frames, std::size_t channels) {
    for (std::size_t i = 0; i < frames; ++i)
      out[at + i] = static_cast<float>(mean_units(&s.doubles[i * channels], channels, s.non_finite) / 32768.0);
  });
}

bool audio_reader::at_end() const { return s_->ended; }
bool audio_reader::frames_known() const {
  return s_->frames_stated && s_->source.frames > 0 && s_->source.frames != SF_COUNT_MAX;
}
bool audio_reader::truncated() const { return s_->truncated; }
int64_t audio_reader::frames_read() const { return s_->frames_read; }
std::size_t audio_reader::non_finite_samples() const { return s_->non_finite; }
const std::vector<std::string>& audio_reader::warnings() const { return s_->warnings; }

void for_each_line_chunk(audio_reader& reader, std::size_t chunk_frames,
                         const std::function<void(std::span<const int16_t>)>& take) {
  chunk_frames = std::max<std::size_t>(chunk_frames, 1);
  const int rate = reader.source().sample_rate;
  if (rate == kLineRate) {
    std::vector<int16_t> buf(chunk_frames);
    for (std::size_t got; (got = reader.read(std::span<int16_t>(buf))) > 0;) take({buf.data(), got});
    return;
  }
  resampler rs(rate, kLineRate, 1);
  std::vector<float> in(chunk_frames);
  std::vector<float> converted;
  std::vector<int16_t> pcm;
  for (;;) {
    const std::size_t got = reader.read(std::span<float>(in));
    converted.clear();
    if (got == 0) {
      rs.flush(converted);
    } else {
      rs.process(std::span<const float>(in.data(), got), converted);
    }
    pcm.clear();
    for (const float x : converted) pcm.push_back(float_to_pcm(x));
    if (!pcm.empty()) take(pcm);
    if (got == 0) return;
  }
}

line_audio read_line_rate(audio_reader& reader, std::size_t chunk_frames) {
  line_audio a;
  const source_info& src = reader.source();
  // The samples a known length makes (the resampler gives the rate's share
  // of the frames, give or take its filter's edge): no copy as they grow.
  if (reader.frames_known())
    a.samples.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(src.frames) * kLineRate / src.sample_rate)) +
                      (src.sample_rate == kLineRate ? 0 : 4096));
  for_each_line_chunk(reader, chunk_frames,
                      [&a](std::span<const int16_t> chunk) { a.samples.insert(a.samples.end(), chunk.begin(), chunk.end()); });
  a.source = reader.source();
  a.truncated = reader.truncated();
  a.frames_read = reader.frames_read();
  a.non_finite_samples = reader.non_finite_samples();
  a.warnings = reader.warnings();
  return a;
}

}  // namespace tessic::audio
