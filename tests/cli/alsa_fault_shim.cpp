// Faults of a capture device, for listen's tests on machines without sound
// hardware: preloaded (LD_PRELOAD) into tessic-vtool, it wraps libasound's
// snd_pcm_readi and snd_pcm_wait and makes chosen calls fail.
//
// TESSIC_ALSA_FAULTS="[w]CALL=ERRNO[,...]": the CALLth call of snd_pcm_readi
// (from 1) reads its period from the device, throws it away and returns
// -ERRNO; with a "w", the CALLth call of snd_pcm_wait returns -ERRNO at once
// (as it does for a device found in overrun, or unplugged, while waiting).
// EPIPE (overrun) and ESTRPIPE (suspend) happen once, as on a device that
// runs again once recovered; any other code is a device that failed for
// good, and every later read and wait returns it too.
#include <alsa/asoundlib.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

namespace {

struct fault_list {
  std::map<long, int> reads;
  std::map<long, int> waits;
};

fault_list parse_faults() {
  fault_list faults;
  const char* spec = std::getenv("TESSIC_ALSA_FAULTS");
  for (const char* p = spec ? spec : ""; *p;) {
    const bool wait = *p == 'w';
    if (wait) ++p;
    char* end = nullptr;
    const long call = std::strtol(p, &end, 10);
    if (*end != '=') std::abort();  // a test that gives a bad list is a broken test
    const long code = std::strtol(end + 1, &end, 10);
    (wait ? faults.waits : faults.reads)[call] = static_cast<int>(code);
    p = *end == ',' ? end + 1 : end;
  }
  return faults;
}

const fault_list& faults() {
  static const fault_list f = parse_faults();
  return f;
}

// listen reads and waits on one thread; atomics keep the shim right anyway.
std::atomic<long> reads{0};
std::atomic<long> waits{0};
std::atomic<int> broken{0};  // the errno of a device that failed for good

// The code a faulty call returns; a lasting fault breaks the device.
int fail(int code) {
  if (code != EPIPE && code != ESTRPIPE) broken = code;
  return -code;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  using readi_fn = snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t);
  static const readi_fn next = real<readi_fn>("snd_pcm_readi");
  if (const int code = broken.load()) return -code;
  const auto fault = faults().reads.find(++reads);
  const snd_pcm_sframes_t got = next(pcm, buffer, size);
  return fault == faults().reads.end() ? got : fail(fault->second);
}

extern "C" int snd_pcm_wait(snd_pcm_t* pcm, int timeout) {
  using wait_fn = int (*)(snd_pcm_t*, int);
  static const wait_fn next = real<wait_fn>("snd_pcm_wait");
  if (const int code = broken.load()) return -code;
  const auto fault = faults().waits.find(++waits);
  return fault == faults().waits.end() ? next(pcm, timeout) : fail(fault->second);
}
