// Fuzz target of the audio reader on arbitrary bytes: the same bytes read by
// name (in one piece) and as standard input (in chunks of the input's
// choosing) are refused alike or give the same samples, frames, flags and
// warnings, as 16-bit units and as floats (a WAV or AIFF from a pipe: as the
// file cut after its first samples, where chunks after them make the
// difference).
//
// Input: byte 0 chooses headerless audio as told (bit 7; encoding, channels
// and rate from the other bits) or the header's say; byte 1 the chunk size;
// the rest is the file.
#include "host/audio/audio_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessic::audio;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "audio reader check failed: %s\n", what);
  std::abort();
}

struct outcome {
  bool refused = false;
  std::vector<int16_t> units;
  std::vector<uint32_t> floats;  // bit patterns: NaN compares too
  source_info source;
  bool truncated = false;
  int64_t frames = 0;
  std::size_t non_finite = 0;
  std::vector<std::string> warnings;
};

// A file in memory with a name (/proc/self/fd/N) that opens as a regular file.
class memory_file {
 public:
  memory_file(const uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz_audio_reader", MFD_CLOEXEC)) {
    check(fd_ >= 0, "memfd_create");
    for (std::size_t at = 0; at < size;) {
      const ssize_t put = ::write(fd_, data + at, size - at);
      check(put > 0, "write to memfd");
      at += static_cast<std::size_t>(put);
    }
  }
  ~memory_file() { ::close(fd_); }
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }
  int rewound() const {
    check(::lseek(fd_, 0, SEEK_SET) == 0, "lseek");
    return fd_;
  }

 private:
  int fd_;
};

template <typename Open>
outcome read_all(Open&& open, std::size_t chunk, bool as_floats) {
  outcome o;
  try {
    audio_reader r = open();
    o.source = r.source();
    std::vector<int16_t> units(chunk);
    std::vector<float> floats(chunk);
    for (;;) {
      std::size_t n;
      if (as_floats) {
        n = r.read(std::span<float>(floats));
        for (std::size_t i = 0; i < n; ++i) {
          uint32_t bits;
          std::memcpy(&bits, &floats[i], sizeof bits);
          o.floats.push_back(bits);
        }
      } else {
        n = r.read(std::span<int16_t>(units));
        o.units.insert(o.units.end(), units.begin(), units.begin() + static_cast<std::ptrdiff_t>(n));
      }
      check(n <= chunk, "a read stays within its span");
      if (n == 0) break;
    }
    check(r.at_end(), "a read of 0 is the end");
    check(r.frames_read() == static_cast<int64_t>(as_floats ? o.floats.size() : o.units.size()), "frames counted");
    o.source = r.source();
    o.truncated = r.truncated();
    o.frames = r.frames_read();
    o.non_finite = r.non_finite_samples();
    o.warnings = r.warnings();
  } catch (const audio_error&) {
    o.refused = true;
  }
  return o;
}

// What differs between two reads, or null.
const char* difference(const outcome& a, const outcome& b) {
  if (a.refused != b.refused) return "refused by name and from a pipe alike";
  if (a.refused) return nullptr;
  // libsndfile's MPEG decoder resyncs over broken frames differently when it
  // reads a file and when it reads the same bytes from memory (standard
  // input read whole): garbage taken as MPEG may give other samples. Both
  // reads must still take it for the same stream.
  if (a.source.format.rfind("MPEG", 0) == 0)
    return a.source.format != b.source.format || a.source.sample_rate != b.source.sample_rate ||
                   a.source.channels != b.source.channels
               ? "the same MPEG stream"
               : nullptr;
  if (a.units != b.units || a.floats != b.floats) return "the same samples";
  if (a.source.sample_rate != b.source.sample_rate || a.source.channels != b.source.channels ||
      a.source.format != b.source.format || a.source.frames != b.source.frames)
    return "the same source";
  if (a.truncated != b.truncated || a.frames != b.frames || a.non_finite != b.non_finite) return "the same flags";
  if (a.warnings != b.warnings) return "the same warnings";
  return nullptr;
}

void check_same(const outcome& a, const outcome& b) {
  if (const char* what = difference(a, b)) check(false, what);
}

// The end of a RIFF/WAVE file's first "data" chunk or an AIFF file's first
// "SSND" chunk (its stated end, or the file's if that is sooner); 0 for
// anything else.
std::size_t first_data_end(const uint8_t* file, std::size_t size) {
  if (size < 12) return 0;
  const bool wav = std::memcmp(file, "RIFF", 4) == 0 && std::memcmp(file + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(file, "FORM", 4) == 0 && std::memcmp(file + 8, "AIFF", 4) == 0;
  if (!wav && !aiff) return 0;
  const auto size_at = [&](std::size_t at) {
    const uint8_t* p = file + at;
    return wav ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
               : p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24;
  };
  for (std::size_t at = 12; at + 8 <= size;) {
    const uint32_t len = size_at(at + 4);
    if (std::memcmp(file + at, wav ? "data" : "SSND", 4) == 0)
      return len == 0xFFFFFFFFu ? size : static_cast<std::size_t>(std::min<uint64_t>(size, at + 8 + uint64_t{len}));
    at += 8 + static_cast<std::size_t>(len) + (len & 1u);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  std::optional<raw_format> forced;
  if (data[0] & 0x80) {
    static constexpr raw_encoding kEncodings[] = {raw_encoding::s16le, raw_encoding::s16be, raw_encoding::u8,
                                                  raw_encoding::s8,    raw_encoding::ulaw,  raw_encoding::alaw,
                                                  raw_encoding::f32le};
    forced = raw_format{kEncodings[(data[0] & 7) % 7], (data[0] & 0x10) ? 16000 : 8000, 1 + ((data[0] >> 3) & 1)};
  }
  const std::size_t chunk = 1 + data[1] * 17u;
  const memory_file file(data + 2, size - 2);
  for (const bool as_floats : {false, true}) {
    const outcome by_name = read_all([&] { return audio_reader(file.name(), forced); }, 4096, as_floats);
    const outcome piped = read_all([&] { return audio_reader("-", forced, file.rewound()); }, chunk, as_floats);
    // A WAV or AIFF from a pipe is read up to the end of its first samples: chunks
    // after them, which libsndfile seeks to in a file (and may refuse, or
    // take another sample chunk for the samples), are never seen. Such a
    // read gives what the file cut there gives by name.
    const std::size_t data_end = first_data_end(data + 2, size - 2);
    if (data_end > 0 && data_end < size - 2 && difference(by_name, piped)) {
      const memory_file cut(data + 2, data_end);
      check_same(read_all([&] { return audio_reader(cut.name(), forced); }, 4096, as_floats), piped);
      continue;
    }
    check_same(by_name, piped);
  }
  return 0;
}
