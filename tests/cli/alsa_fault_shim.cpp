// Faults of a capture device, for listen's tests on machines without sound
// hardware: preloaded (LD_PRELOAD) into tessic-vtool, it wraps libasound's
// snd_pcm_readi and snd_pcm_wait and makes chosen reads fail.
//
// TESSIC_ALSA_FAULTS="READ=ERRNO[,READ=ERRNO...]": the READth call of
// snd_pcm_readi (from 1) reads its period from the device, throws it away and
// returns -ERRNO. EPIPE (overrun) and ESTRPIPE (suspend) happen once, as on a
// device that runs again once recovered; any other code is a device that
// failed for good, and every later read and wait returns it too.
#include <alsa/asoundlib.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<long, int> parse_faults() {
  std::map<long, int> faults;
  const char* spec = std::getenv("TESSIC_ALSA_FAULTS");
  for (const char* p = spec ? spec : ""; *p;) {
    char* end = nullptr;
    const long read = std::strtol(p, &end, 10);
    if (*end != '=') std::abort();  // a test that gives a bad list is a broken test
    const long code = std::strtol(end + 1, &end, 10);
    faults[read] = static_cast<int>(code);
    p = *end == ',' ? end + 1 : end;
  }
  return faults;
}

const std::map<long, int>& faults() {
  static const std::map<long, int> f = parse_faults();
  return f;
}

// listen reads and waits on one thread; atomics keep the shim right anyway.
std::atomic<long> reads{0};
std::atomic<int> broken{0};  // the errno of a device that failed for good

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  using readi_fn = snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t);
  static const readi_fn next = real<readi_fn>("snd_pcm_readi");
  if (const int code = broken.load()) return -code;
  const long n = ++reads;
  const auto fault = faults().find(n);
  const snd_pcm_sframes_t got = next(pcm, buffer, size);
  if (fault == faults().end()) return got;
  if (fault->second != EPIPE && fault->second != ESTRPIPE) broken = fault->second;
  return -fault->second;
}

extern "C" int snd_pcm_wait(snd_pcm_t* pcm, int timeout) {
  using wait_fn = int (*)(snd_pcm_t*, int);
  static const wait_fn next = real<wait_fn>("snd_pcm_wait");
  if (const int code = broken.load()) return -code;
  return next(pcm, timeout);
}
