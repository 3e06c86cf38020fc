// The fuzz targets' reader of their input as a script: bytes taken in order,
// and every read past the end gives zeros, so that any input is a whole
// script.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic::fuzzing {

class script {
 public:
  script(const uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool done() const { return pos_ >= n_; }
  uint8_t u8() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  // Copies up to n bytes of the input into out; the rest stays as it is.
  void bytes(uint8_t* out, std::size_t n) {
    const std::size_t k = std::min(n, n_ - std::min(pos_, n_));
    if (k > 0) std::memcpy(out, d_ + pos_, k);
    pos_ += k;
  }

 private:
  const uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

}  // namespace tessic::fuzzing
