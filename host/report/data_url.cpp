/*
 * Packs bytes as base64 and wraps a palette image as an inline PNG. The image is checked first,
 * its palette flattened to RGB bytes, encoded in memory by libpng, and the result passed through
 * base64.
 */
#include "host/report/data_url.h"

#include <png.h>

#include <stdexcept>

namespace tessic::report {

std::string base64(std::span<const uint8_t> in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indices; missing bytes count as zero and their
    // characters become '='. The single byte 0x4D gives n = 0x4D0000, indices 19 and 16, so
    // "TQ==".
    const uint32_t n = static_cast<uint32_t>(in[i]) << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) |
                       (i + 2 < in.size() ? in[i + 2] : 0);
    out += table[n >> 18 & 63];
    out += table[n >> 12 & 63];
    out += i + 1 < in.size() ? table[n >> 6 & 63] : '=';
    out += i + 2 < in.size() ? table[n & 63] : '=';
  }
  return out;
}

std::string png_data_url(std::span<const uint8_t> pixels, std::size_t width, std::size_t height,
                         std::span<const uint32_t> palette) {
  // The size limits also keep the casts to libpng's 32-bit width, height and signed stride below
  // from changing the value.
  if (width == 0 || height == 0 || pixels.size() != width * height || palette.empty() || palette.size() > 256 ||
      width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    throw std::runtime_error("png: bad image size or palette");
  for (const uint8_t p : pixels)
    if (p >= palette.size()) throw std::runtime_error("png: a pixel outside the palette");
  // libpng's simplified interface: no setjmp in our code, errors come back as a flag.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(palette.size());
  std::vector<uint8_t> colormap;
  colormap.reserve(palette.size() * 3);
  for (const uint32_t rgb : palette) {
    colormap.push_back(static_cast<uint8_t>(rgb >> 16));
    colormap.push_back(static_cast<uint8_t>(rgb >> 8));
    colormap.push_back(static_cast<uint8_t>(rgb));
  }
  // With a null buffer the first call only computes the size; the second writes into a buffer of
  // that size and sets size to the bytes written, hence the final resize.
  png_alloc_size_t size = 0;
  const auto stride = static_cast<png_int_32>(width);
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), stride, colormap.data()))
    throw std::runtime_error(std::string("png: ") + image.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), stride, colormap.data()))
    throw std::runtime_error(std::string("png: ") + image.message);
  out.resize(size);
  return "data:image/png;base64," + base64(out);
}

}  // namespace tessic::report
