#include "host/audio/live_wav_writer.h"

#include "host/audio/audio_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessic::audio {

// A WAV holds at most 4 GiB of data: 2^31 16-bit samples, about 74 hours at 8 kHz.
constexpr int64_t kMostFrames = (int64_t{1} << 31) - 1024;

live_wav_writer::live_wav_writer(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) throw audio_error(std::string("cannot create: ") + std::strerror(errno));
  SF_INFO info{};
  info.samplerate = kLineRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::string why;
  file_ = open_sndfile_on(fd_, SFM_WRITE, info, why);
  if (!file_) {
    ::close(fd_);
    ::unlink(path.c_str());
    throw audio_error("cannot write: " + why);
  }
  // libsndfile rewrites the header after every write from now on.
  sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  if (sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
    // No destructor runs for a constructor that throws: give back what is
    // held, and remove the file this constructor made.
    why = sf_strerror(file_);
    sf_close(file_);
    file_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path.c_str());
    throw audio_error("cannot write: " + why);
  }
}

live_wav_writer::~live_wav_writer() {
  if (file_) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

void live_wav_writer::write(std::span<const int16_t> samples) {
  if (!file_) throw audio_error("already closed");
  if (frames_ + static_cast<int64_t>(samples.size()) > kMostFrames)
    throw audio_error("the WAV is full (4 GiB of data); no more audio is written");
  const auto n = static_cast<sf_count_t>(samples.size());
  if (sf_write_short(file_, samples.data(), n) != n || sf_error(file_) != SF_ERR_NO_ERROR)
    throw audio_error(std::string("write error: ") + sf_strerror(file_));
  frames_ += n;
}

void live_wav_writer::close() {
  if (!file_) return;
  const int rc = sf_close(file_);
  file_ = nullptr;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (rc != 0 || closed != 0) throw audio_error("write error on close");
}

}  // namespace tessic::audio
