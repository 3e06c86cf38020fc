// Runs a libFuzzer-style target without libFuzzer: over the files named on
// the command line, then over --runs N pseudo-random inputs (default 10000)
// drawn from an alphabet rich in the format's syntax characters. Lets every
// compiler build and run the fuzz targets as ordinary tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  long runs = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atol(argv[++i]);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  static const char kAlphabet[] = "[]=;#\r\n\t \x01\x00\xffsSkKaAxX0123456789+-\"'";
  std::mt19937_64 rng(20261222);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    buf.resize(rng() % 200);
    for (auto& b : buf) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("%ld inputs passed\n", runs);
  return 0;
}
