// Races on purpose: the test passes only if the thread sanitizer reports it,
// so the suite knows that the tsan preset really checks the stress tests.
#include <cstdio>
#include <thread>

int shared_counter = 0;

int main() {
  std::thread a([] { for (int i = 0; i < 1000; ++i) ++shared_counter; });
  std::thread b([] { for (int i = 0; i < 1000; ++i) ++shared_counter; });
  a.join();
  b.join();
  std::printf("%d\n", shared_counter);
  return 0;
}
