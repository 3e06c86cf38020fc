// What the design program's corpus builders share: a seed mixer, so that
// every message of a corpus has its own stream that does not depend on the
// thread that builds it, and a plain work-sharing loop over the items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tessic::cid_design {

// A 64-bit mix of two values (splitmix64's finaliser over a + b).
inline uint64_t mix_seed(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// fn(0) .. fn(count - 1) over `threads` threads (at least one), each taking
// the next item as it finishes one.
inline void parallel_for(unsigned threads, int count, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t)
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) fn(i);
    });
  for (auto& th : pool) th.join();
}

}  // namespace tessic::cid_design
