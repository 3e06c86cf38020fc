// Runs a libFuzzer-style target without libFuzzer, so that every compiler
// builds the fuzz targets and the test suite replays their cases: first every
// file named on the command line (directories: every file in them, in name
// order; a missing directory is skipped), then --runs N inputs (default
// 10000), each a seed file with a few random mutations, or random bytes rich
// in syntax characters when there is no seed. Deterministic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr char kAlphabet[] = "[]=;#:.\r\n\t \x01\x00\xff\x80\x04\xa5sSkKaAxX0123456789+-eE\"'";

uint8_t some_byte(std::mt19937_64& rng) {
  return static_cast<uint8_t>(rng() % 4 == 0 ? rng() : kAlphabet[rng() % (sizeof kAlphabet - 1)]);
}

void mutate(std::vector<uint8_t>& b, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 5) {
      case 0: if (!b.empty()) b[at] = some_byte(rng); break;
      case 1: if (!b.empty()) b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), some_byte(rng)); break;
      case 3: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + static_cast<std::size_t>(rng() % 16)))); break;
      default: b.resize(at); break;  // truncation
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long runs = 10000;
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atol(argv[++i]);
      continue;
    }
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::exists(arg, ec)) {
      files.push_back(arg);
    } else if (arg.has_extension()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    for (const auto& f : files) {
      seeds.push_back(read_bytes(f));
      LLVMFuzzerTestOneInput(seeds.back().data(), seeds.back().size());
    }
  }
  std::mt19937_64 rng(20261222);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    if (!seeds.empty() && rng() % 4 != 0) {
      buf = seeds[rng() % seeds.size()];
      mutate(buf, rng);
    } else {
      buf.resize(rng() % 200);
      for (auto& b : buf) b = some_byte(rng);
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("%zu seed files and %ld generated inputs passed\n", seeds.size(), runs);
  return 0;
}
