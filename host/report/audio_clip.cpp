/*
 * Encodes 16-bit, 8000 Hz mono audio to Ogg Opus through libsndfile, with the encoded file kept in
 * a byte vector rather than on disk. opus_stream opens the encoder over five callbacks in its
 * constructor, add feeds it samples, and finish_bytes closes the encoder before handing the bytes
 * out, because closing still writes to them. opus_data_url runs that same sequence on a stretch
 * cut by clip_samples and returns it as a base64 URL.
 */
#include "host/report/audio_clip.h"

#include "host/audio/audio_file.h"
#include "host/report/data_url.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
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

// A position past the end is allowed and grows nothing: a read there gives 0 bytes, and a write
// fills the gap with zeros.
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
  // Grows only when the write passes the end, so bytes rewritten after a seek back leave the
  // length alone: in 50 bytes, writing 20 at position 10 keeps 50, at position 40 it makes 60.
  if (end > f.bytes.size()) f.bytes.resize(end);
  std::memcpy(f.bytes.data() + f.at, in, static_cast<std::size_t>(count));
  f.at += count;
  return count;
}

sf_count_t tell(void* user) { return static_cast<memory_file*>(user)->at; }

}  // namespace

struct opus_stream::memory_file : report::memory_file {};

void opus_stream::closer::operator()(SNDFILE* s) const { sf_close(s); }

opus_stream::opus_stream(int bits_per_second) : file_(std::make_unique<memory_file>()) {
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
  std::string why;
  // The callbacks see the file as the base they know.
  out_.reset(audio::open_sndfile_virtual(io, SFM_WRITE, info, static_cast<memory_file*>(file_.get()), why));
  if (!out_) throw std::runtime_error("audio clip: " + why);
  int mode = SF_BITRATE_MODE_VARIABLE;
  sf_command(out_.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  // libsndfile sets Opus's bitrate from a compression level: 0 is the
  // highest rate for mono (256 kbit/s), 1 the lowest (6 kbit/s), linearly
  // between.
  const double rate = std::clamp(bits_per_second, 6000, 64000);
  // 16000 bit/s gives 1 - 10000 / 250000 = 0.96, and 8000 gives 0.992.
  double level = 1.0 - (rate - 6000.0) / (256000.0 - 6000.0);
  sf_command(out_.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
}

// Defaulted here, where memory_file is complete. out_ is declared after file_ and so destroyed
// first, which lets the closing encoder still write into file_.
opus_stream::~opus_stream() = default;

void opus_stream::add(std::span<const int16_t> samples) {
  if (!out_) throw std::logic_error("audio clip: added to after it was finished");
  const auto count = static_cast<sf_count_t>(samples.size());
  if (count == 0) return;
  if (sf_write_short(out_.get(), samples.data(), count) != count)
    throw std::runtime_error(std::string("audio clip: ") + sf_strerror(out_.get()));
  samples_ += samples.size();
}

std::vector<uint8_t> opus_stream::finish_bytes() {
  out_.reset();  // flushes the last page
  if (file_->bytes.empty()) throw std::runtime_error("audio clip: nothing encoded");
  // Leaves the vector empty, so a second call throws above instead of returning an empty clip.
  return std::exchange(file_->bytes, {});
}

std::string opus_stream::finish() { return ogg_data_url(finish_bytes()); }

std::string ogg_data_url(const std::vector<uint8_t>& ogg) { return "data:audio/ogg;base64," + base64(ogg); }

std::size_t opus_stream::bytes() const { return file_->bytes.capacity(); }

std::string opus_data_url(std::span<const int16_t> samples, double from, double to, int bits_per_second) {
  const auto [first, last] = clip_samples(from, to, samples.size());
  if (!(last > first)) return {};
  opus_stream clip(bits_per_second);
  clip.add(samples.subspan(first, last - first));
  return clip.finish();
}

std::pair<std::size_t, std::size_t> clip_samples(double from, double to, std::size_t samples) {
  const auto n = static_cast<double>(samples);
  // Rounded outwards: 0.50001 to 0.50002 s is 4000.08 to 4000.16 samples and gives [4000, 4001). A
  // reversed stretch gives last below first, which opus_data_url turns into an empty string.
  return {static_cast<std::size_t>(std::clamp(std::floor(from * 8000.0), 0.0, n)),
          static_cast<std::size_t>(std::clamp(std::ceil(to * 8000.0), 0.0, n))};
}

}  // namespace tessic::report
