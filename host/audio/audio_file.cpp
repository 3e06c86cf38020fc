#include "host/audio/audio_file.h"

#include "host/audio/audio_reader.h"
#include "host/files/regular_file.h"

#include <sndfile.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tessic::audio {
namespace {

struct sndfile_closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be32(const unsigned char* p) { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24; }

// A RIFF/WAVE file's "data" chunk or an AIFF file's "SSND" chunk: where its
// header is and the size it states. read_at(offset, buffer, count) fills the
// buffer from the file, false when it cannot.
struct sample_chunk {
  uint64_t at = 0;
  uint32_t len = 0;
  bool aiff = false;
};

template <typename ReadAt>
std::optional<sample_chunk> find_sample_chunk(uint64_t size, ReadAt&& read_at) {
  unsigned char head[12];
  if (!read_at(0, head, sizeof head)) return std::nullopt;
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
    return std::nullopt;
  }
  uint64_t at = 12;
  for (int chunks = 0; chunks < 4096 && at + 8 <= size; ++chunks) {
    unsigned char ch[8];
    if (!read_at(at, ch, sizeof ch)) return std::nullopt;
    const uint32_t len = little ? le32(ch + 4) : be32(ch + 4);
    if (std::memcmp(ch, wanted, 4) == 0) return sample_chunk{at, len, !little};
    at += 8 + static_cast<uint64_t>(len) + (len & 1u);
  }
  return std::nullopt;
}

// Whether the sample chunk states more bytes than the file holds.
// libsndfile shortens such a chunk to what is there without saying so, and
// a call cut mid-data would pass for a shorter call. A size of 0xFFFFFFFF
// (or 0) is what a writer that could not seek back (a pipe) leaves: the
// length is unknown, not cut.
template <typename ReadAt>
bool chunk_cut_short(uint64_t size, ReadAt&& read_at) {
  const auto c = find_sample_chunk(size, read_at);
  return c && c->len != 0 && c->len != 0xFFFFFFFFu && c->at + 8 + c->len > size;
}

// The bytes after a sample chunk that states no samples: a "data" size of
// 0, an "SSND" size of 8 (its offset and block size alone).
template <typename ReadAt>
unfinished_header bytes_after_empty_chunk(uint64_t size, ReadAt&& read_at) {
  const auto c = find_sample_chunk(size, read_at);
  if (!c || c->len != (c->aiff ? 8u : 0u)) return {};
  const uint64_t samples_at = c->at + (c->aiff ? 16 : 8);
  if (size <= samples_at || size - samples_at > 0xFFFFFFFFu - 8) return {};
  const uint64_t bytes = size - samples_at;
  const auto len = static_cast<uint32_t>(c->aiff ? bytes + 8 : bytes);
  unfinished_header u;
  u.bytes = bytes;
  u.size_at = c->at + 4;
  for (int k = 0; k < 4; ++k)
    u.size[static_cast<std::size_t>(k)] = static_cast<unsigned char>(len >> (c->aiff ? 24 - 8 * k : 8 * k));
  return u;
}

template <typename Check>
auto on_descriptor(int fd, Check&& check) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  return check(static_cast<uint64_t>(st.st_size), [fd](uint64_t at, unsigned char* buf, std::size_t n) {
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  });
}

template <typename Check>
auto in_memory(std::span<const unsigned char> file, Check&& check) {
  return check(file.size(), [file](uint64_t at, unsigned char* buf, std::size_t n) {
    if (at > file.size() || n > file.size() - at) return false;
    std::memcpy(buf, file.data() + at, n);
    return true;
  });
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

bool sample_chunk_cut_short(int fd) {
  return on_descriptor(fd, [](uint64_t size, auto&& read_at) { return chunk_cut_short(size, read_at); });
}

bool sample_chunk_cut_short(std::span<const unsigned char> file) {
  return in_memory(file, [](uint64_t size, auto&& read_at) { return chunk_cut_short(size, read_at); });
}

unfinished_header bytes_after_empty_sample_chunk(int fd) {
  return on_descriptor(fd, [](uint64_t size, auto&& read_at) { return bytes_after_empty_chunk(size, read_at); });
}

unfinished_header bytes_after_empty_sample_chunk(std::span<const unsigned char> file) {
  return in_memory(file, [](uint64_t size, auto&& read_at) { return bytes_after_empty_chunk(size, read_at); });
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
  audio_reader reader(fd);
  return read_line_rate(reader);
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
