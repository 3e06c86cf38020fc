#include "host/report/audio_clip.h"

#include "host/audio/audio_file.h"
#include "host/report/data_url.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tessic::report {
namespace {

// libsndfile writes through these into memory; the Ogg writer seeks back to
// finish its pages.
struct memory_file {
  std::vector<uint8_t> bytes;
  sf_count_t at = 0;
};

sf_count_t length(void* user) { return static_cast<sf_count_t>(static_cast<memory_file*>(user)->bytes.size()); }

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  auto& f = *static_cast<memory_file*>(user);
  const sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? static_cast<sf_count_t>(f.bytes.size()) : 0;
  f.at = std::max<sf_count_t>(0, base + offset);
  return f.at;
}

sf_count_t read(void* out, sf_count_t count, void* user) {
  auto& f = *static_cast<memory_file*>(user);
  const auto size = static_cast<sf_count_t>(f.bytes.size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f.at));
  if (n > 0) std::memcpy(out, f.bytes.data() + f.at, static_cast<std::size_t>(n));
  f.at += n;
  return n;
}

sf_count_t write(const void* in, sf_count_t count, void* user) {
  auto& f = *static_cast<memory_file*>(user);
  const auto end = static_cast<std::size_t>(f.at + count);
  if (end > f.bytes.size()) f.bytes.resize(end);
  std::memcpy(f.bytes.data() + f.at, in, static_cast<std::size_t>(count));
  f.at += count;
  return count;
}

sf_count_t tell(void* user) { return static_cast<memory_file*>(user)->at; }

struct closer {
  void operator()(SNDFILE* s) const { sf_close(s); }
};

}  // namespace

std::string opus_data_url(std::span<const int16_t> samples, double from, double to, int bits_per_second) {
  const auto n = static_cast<double>(samples.size());
  const auto first = static_cast<std::size_t>(std::clamp(std::floor(from * 8000.0), 0.0, n));
  const auto last = static_cast<std::size_t>(std::clamp(std::ceil(to * 8000.0), 0.0, n));
  if (!(last > first)) return {};

  memory_file file;
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
  std::string why;
  std::unique_ptr<SNDFILE, closer> out(audio::open_sndfile_virtual(io, SFM_WRITE, info, &file, why));
  if (!out) throw std::runtime_error("audio clip: " + why);
  int mode = SF_BITRATE_MODE_VARIABLE;
  sf_command(out.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  // libsndfile sets Opus's bitrate from a compression level: 0 is the
  // highest rate for mono (256 kbit/s), 1 the lowest (6 kbit/s), linearly
  // between.
  const double rate = std::clamp(bits_per_second, 6000, 64000);
  double level = 1.0 - (rate - 6000.0) / (256000.0 - 6000.0);
  sf_command(out.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  const auto count = static_cast<sf_count_t>(last - first);
  if (sf_write_short(out.get(), samples.data() + first, count) != count)
    throw std::runtime_error(std::string("audio clip: ") + sf_strerror(out.get()));
  out.reset();  // flushes the last page
  if (file.bytes.empty()) throw std::runtime_error("audio clip: nothing encoded");
  return "data:audio/ogg;base64," + base64(file.bytes);
}

}  // namespace tessic::report
