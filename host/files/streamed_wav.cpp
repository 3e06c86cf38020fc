#include "host/files/streamed_wav.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tessic::files {
namespace {

constexpr uint32_t kRate = 8000;
constexpr std::size_t kHeader = 44;
// The data chunk's size is a 32-bit count, less the header before it.
constexpr std::size_t kMaxSamples = (0xFFFFFFFFu - kHeader) / 2;

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

streamed_wav::streamed_wav(const std::string& path, const output_rules& rules) : out_(path, rules) {
  write_header();
}

// RIFF/WAVE with a 16-byte PCM fmt chunk and the data chunk right after it.
void streamed_wav::write_header() {
  unsigned char h[kHeader];
  const auto data = static_cast<uint32_t>(samples_ * 2);
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, data + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);          // PCM
  put16(h + 22, 1);          // mono
  put32(h + 24, kRate);
  put32(h + 28, kRate * 2);  // bytes per second
  put16(h + 32, 2);          // bytes per frame
  put16(h + 34, 16);         // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  if (::lseek(out_.fd(), 0, SEEK_SET) != 0) throw file_error(std::string("write error: ") + std::strerror(errno));
  out_.write(h, sizeof h);
}

void streamed_wav::write(std::span<const int16_t> samples) {
  if (samples.size() > kMaxSamples - samples_) throw file_error("write error: longer than a WAV file can hold");
  bytes_.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) put16(&bytes_[2 * i], static_cast<uint16_t>(samples[i]));
  out_.write(bytes_.data(), bytes_.size());
  samples_ += samples.size();
}

void streamed_wav::commit() {
  write_header();
  out_.commit();
}

}  // namespace tessic::files
