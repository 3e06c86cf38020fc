// Leaks on purpose: the test passes only if the sanitizer run reports it, so
// the suite knows that leak detection is really on in the asan test preset.
#include <cstdio>
#include <cstdlib>

int main() {
  void* volatile lost = std::malloc(64);
  std::printf("allocated %p and forgot it\n", lost);
  lost = nullptr;
  return 0;
}
