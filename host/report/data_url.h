// Images and sounds a report page carries inside itself, as data: URLs
// (the page's policy lets it load nothing else).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessic::report {

// Standard base64 with '=' padding.
std::string base64(std::span<const uint8_t> bytes);

// An 8-bit palette PNG (at most 256 colours, 0xRRGGBB) as a data: URL; rows
// top-down, width * height indices. Throws std::runtime_error when libpng
// cannot write it.
std::string png_data_url(std::span<const uint8_t> pixels, std::size_t width, std::size_t height,
                         std::span<const uint32_t> palette_rgb);

}  // namespace tessic::report
