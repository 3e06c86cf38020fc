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
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return chunk_cut_short(static_cast<uint64_t>(st.st_size), [fd](uint64_t at, unsigned char* buf, std::size_t n) {
    return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  });
}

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
