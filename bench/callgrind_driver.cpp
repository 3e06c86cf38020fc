// Runs N blocks of the shared line signal through one stage (or the whole
// pipeline, or the spandsp peer) so that callgrind can count instructions:
//   callgrind_driver <stage> <blocks>
//   callgrind_driver sizes
// The signal is built for every N, so the count of a run with N = 0 is the
// setup cost to subtract. Stages: see kStages below.
#include "bench/line_signal.h"
#include "bench/stage_runners.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  using namespace tessic::bench;
  if (argc == 2 && std::string_view(argv[1]) == "sizes") {
    // Memory per line: the tool object holds every stage's state inline (the
    // caller-ID history is a fixed ring) and allocates nothing else.
    std::printf("bytes per line (sizeof CVaxoTool): %zu\n", sizeof(tessic::CVaxoTool));
    std::printf("  cid_decoder %zu (history ring %zu), dtmf_decoder %zu, voice_agc %zu\n", sizeof(tessic::cid_decoder),
                sizeof(tessic::cid_decoder::history_ring), sizeof(tessic::dtmf_decoder), sizeof(tessic::voice_agc));
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <stage> <blocks>\nstages:", argv[0]);
    for (const auto& s : kStages) std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string_view stage = argv[1];
  const long blocks = std::strtol(argv[2], nullptr, 10);
  const std::vector<int16_t> pcm = line_signal();
  for (const auto& s : kStages) {
    if (stage != s.name) continue;
    auto runner = s.make();
    const std::size_t count = pcm.size() / TESSIC_BLOCK_SAMPLES;
    for (long b = 0; b < blocks; ++b) runner->block(&pcm[(static_cast<std::size_t>(b) % count) * TESSIC_BLOCK_SAMPLES]);
    std::printf("%s %ld blocks, checksum %llu\n", s.name, blocks, static_cast<unsigned long long>(runner->checksum()));
    return 0;
  }
  std::fprintf(stderr, "unknown stage %s\n", argv[1]);
  return 2;
}
