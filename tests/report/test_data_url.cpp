// What a page carries inside itself: base64 as RFC 4648 gives it, a palette
// PNG that decodes to its pixels, an Opus clip that decodes to the stretch
// asked for.
#include "host/report/audio_clip.h"
#include "host/report/data_url.h"
#include "signals/signal.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tessic::report;

// Decodes apart from the code under test, so that an error in base64() cannot cancel itself out.
// It expects nothing but alphabet characters before the padding and does not check for others.
std::vector<uint8_t> unbase64(const std::string& s) {
  static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int n = 0;
  for (const char c : s) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(table.find(c));
    // A byte is due whenever eight bits are waiting; n counts those left over. For "Zg==", 25 and
    // 32 make 1632 with n at 12, and 1632 >> 4 is 102, "f". Bits already used stay above and are
    // cut off by the cast.
    if ((n += 6) >= 8) out.push_back(static_cast<uint8_t>(bits >> (n -= 8)));
  }
  return out;
}

TEST(DataUrl, Base64AsTheStandardGivesIt) {
  // The lengths cover no padding, one sign and two; the last row has bytes above 127 and the digit
  // for 63.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x01", "//4B"}};
  for (const auto& [in, out] : rows) {
    const std::vector<uint8_t> bytes(in.begin(), in.end());
    EXPECT_EQ(base64(bytes), out) << in;
    EXPECT_EQ(unbase64(out), bytes);
  }
}

TEST(DataUrl, PaletteImageDecodesToItsPixels) {
  const std::size_t w = 37, h = 5;
  std::vector<uint8_t> pixels(w * h);
  // As 7 and 64 share no factor, the first 64 pixels use every palette index once, and neighbours
  // always differ.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 64);
  std::vector<uint32_t> palette(64);
  // Colours are packed as red, green, blue from the high byte down. Entry 1 is 3, 5, 7, so swapped
  // channels would show.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint32_t>(i * 0x030507);
  const std::string url = png_data_url(pixels, w, h, palette);
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  // 22 is the length of the prefix just checked.
  const auto bytes = unbase64(url.substr(22));
  png_image image{};
  // libpng's simplified API wants the struct zeroed and its version set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << image.message;
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  // Until here format describes the file, which is why the colour map is checked first. Setting it
  // now asks libpng to convert to RGB, and PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t c = palette[pixels[i]];
    ASSERT_EQ(rgb[3 * i], static_cast<uint8_t>(c >> 16)) << i;
    ASSERT_EQ(rgb[3 * i + 1], static_cast<uint8_t>(c >> 8)) << i;
    ASSERT_EQ(rgb[3 * i + 2], static_cast<uint8_t>(c)) << i;
  }
  // A pixel outside the palette, sizes that do not match, no palette.
  pixels[3] = 64;
  EXPECT_THROW(png_data_url(pixels, w, h, palette), std::runtime_error);
  // Puts back a valid index, so that the next call can fail only for its height: 37 x 6 needs 222
  // pixels, and there are 185.
  pixels[3] = 0;
  EXPECT_THROW(png_data_url(pixels, w, h + 1, palette), std::runtime_error);
  EXPECT_THROW(png_data_url(pixels, w, h, {}), std::runtime_error);
}

// libsndfile reads the clip back from memory.
struct reader {
  std::vector<uint8_t> bytes;
  sf_count_t at = 0;
};
// Callbacks for sf_open_virtual. Their user pointer is a reader, which must outlive the open
// SNDFILE.
SF_VIRTUAL_IO reader_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return static_cast<sf_count_t>(static_cast<reader*>(u)->bytes.size()); };
  io.seek = [](sf_count_t o, int whence, void* u) {
    auto& r = *static_cast<reader*>(u);
    r.at = (whence == SEEK_CUR ? r.at : whence == SEEK_END ? static_cast<sf_count_t>(r.bytes.size()) : 0) + o;
    return r.at;
  };
  io.read = [](void* out, sf_count_t n, void* u) {
    auto& r = *static_cast<reader*>(u);
    // Clamps to what is left: with 100 bytes and the position at 90, a request for 64 yields 10. A
    // position past the end yields 0 rather than a negative size for memcpy.
    n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, static_cast<sf_count_t>(r.bytes.size()) - r.at));
    std::memcpy(out, r.bytes.data() + r.at, static_cast<std::size_t>(n));
    r.at += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
  io.tell = [](void* u) { return static_cast<reader*>(u)->at; };
  return io;
}

TEST(DataUrl, ClipDecodesToTheStretchAskedFor) {
  // One second of silence, then a 1200 Hz tone at -13 dBm0 for a second.
  auto s = tessic::synth::silence(8000);
  tessic::synth::append(s, tessic::synth::tone(1200.0, -13.0, 8000));
  const auto pcm = tessic::synth::to_pcm(s);
  struct row {
    double from, to, seconds;
  };
  // The signal lasts 2 s, and stretches reaching outside it are cut to fit: -1.0 to 0.5 gives 0.5
  // s, as does 1.5 to 9.0.
  for (const row r : {row{0.5, 1.5, 1.0}, row{1.2, 1.45, 0.25}, row{-1.0, 0.5, 0.5}, row{1.5, 9.0, 0.5}}) {
    for (const int bps : {kCallBitsPerSecond, kBurstBitsPerSecond}) {
      const std::string url = opus_data_url(pcm, r.from, r.to, bps);
      ASSERT_EQ(url.rfind("data:audio/ogg;base64,", 0), 0u);
      reader file{unbase64(url.substr(22))};
      // Roughly the bitrate asked for (Opus varies it with the signal; the
      // container adds a little).
      EXPECT_LT(static_cast<double>(file.bytes.size()), r.seconds * bps / 8 * 2.0 + 1500) << r.from << " " << bps;
      SF_VIRTUAL_IO io = reader_io();
      SF_INFO info{};
      SNDFILE* in = sf_open_virtual(&io, SFM_READ, &info, &file);
      ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(info.channels, 1);
      // Length is compared in seconds, using the rate the decoder reports, with 10 ms of leeway.
      EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, r.seconds, 0.01) << r.from;
      std::vector<short> back(static_cast<std::size_t>(info.frames));
      EXPECT_EQ(sf_read_short(in, back.data(), info.frames), info.frames);
      sf_close(in);
      // The tone where the stretch holds it: its power at 1200 Hz against the whole.
      if (r.to > 1.2) {
        // The stretch ending at 0.5 never gets here: it is silent, and its total power could be
        // zero as a divisor.
        double re = 0, im = 0, all = 0;
        const double step = 2.0 * std::numbers::pi * 1200.0 / info.samplerate;
        // From 50 ms into the tone (the codec's start settled) to the end.
        const auto skip = static_cast<std::size_t>((std::max(r.from, 1.0) - std::max(r.from, 0.0) + 0.05) * 8000);
        // For 0.5 to 1.5 the tone starts half a second in, so skip is 0.55 * 8000 = 4400 samples;
        // for 1.2 to 1.45 it is 400.
        for (std::size_t i = skip; i < back.size(); ++i) {
          re += back[i] * std::cos(step * static_cast<double>(i));
          im += back[i] * std::sin(step * static_cast<double>(i));
          all += static_cast<double>(back[i]) * back[i];
        }
        const double n = static_cast<double>(back.size() - skip);
        // For a pure tone of amplitude A over n samples, re² + im² is about (A n / 2)² and all is
        // A² n / 2, so the ratio comes to 1 whatever the phase. Power at other frequencies lowers
        // it.
        EXPECT_GT(2.0 * (re * re + im * im) / n / all, 0.8) << r.from << " " << bps;
      }
    }
  }
  EXPECT_EQ(opus_data_url(pcm, 3.0, 4.0, kCallBitsPerSecond), "");  // past the end
  // A stretch of no length gives an empty string, not a clip without sound.
  EXPECT_EQ(opus_data_url(pcm, 1.0, 1.0, kCallBitsPerSecond), "");
}

}  // namespace
