// The cost of reading one input (no analysis): through audio_reader in
// chunks, each resampled to the line rate as it comes and dropped, or whole
// through read_input_audio. Prints frames, line samples, CPU seconds and the
// peak resident set (getrusage).
//
//   audio_read_measure chunks|whole FILE|- [--raw FORMAT RATE CHANNELS] [--chunk N]
#include "host/audio/audio_reader.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Line samples of the input, each chunk resampled as it comes and dropped
// (summed, so none of the work can be left out).
std::size_t read_in_chunks(tessic::audio::audio_reader& reader, std::size_t chunk, long long& sum) {
  std::size_t line_samples = 0;
  tessic::audio::for_each_line_chunk(reader, chunk, [&](std::span<const int16_t> samples) {
    line_samples += samples.size();
    for (const int16_t x : samples) sum += x;
  });
  return line_samples;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessic::audio;
  if (argc < 3 || (std::strcmp(argv[1], "chunks") != 0 && std::strcmp(argv[1], "whole") != 0)) {
    std::fprintf(stderr, "usage: %s chunks|whole FILE|- [--raw FORMAT RATE CHANNELS] [--chunk N]\n", argv[0]);
    return 2;
  }
  std::optional<raw_format> raw;
  std::size_t chunk = 4096;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0 && i + 3 < argc) {
      const auto enc = parse_raw_encoding(argv[i + 1]);
      if (!enc) {
        std::fprintf(stderr, "unknown format %s\n", argv[i + 1]);
        return 2;
      }
      raw = raw_format{*enc, std::atoi(argv[i + 2]), std::atoi(argv[i + 3])};
      i += 3;
    } else if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
      chunk = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  try {
    int64_t frames = 0;
    std::size_t line_samples = 0;
    long long sum = 0;
    if (std::strcmp(argv[1], "whole") == 0) {
      const line_audio a = read_input_audio(argv[2], raw);
      frames = a.frames_read;
      line_samples = a.samples.size();
      for (const int16_t x : a.samples) sum += x;
    } else {
      audio_reader reader(argv[2], raw);
      line_samples = read_in_chunks(reader, chunk, sum);
      frames = reader.frames_read();
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s frames=%lld line_samples=%zu sum=%lld cpu_s=%.3f peak_rss_kib=%ld\n", argv[1],
                static_cast<long long>(frames), line_samples, sum, cpu_seconds(u), u.ru_maxrss);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
