// Faults of a capture device, for listen's tests on machines without sound
// hardware: preloaded (LD_PRELOAD) into tessic-vtool, it wraps libasound's
// snd_pcm_readi, snd_pcm_wait, snd_pcm_resume and snd_pcm_prepare and makes
// chosen calls fail.
//
// TESSIC_ALSA_FAULTS="[w|r|p]CALLS=ERRNO[,...]", CALLS being N (the Nth
// call, from 1), N-M (the Nth to the Mth) or N- (the Nth and every later
// one): those calls of snd_pcm_readi read their period from the device,
// throw it away and return -ERRNO; ERRNO 0 reads nothing and returns 0
// frames (a device that says it is ready and gives no audio). With a "w",
// those calls of snd_pcm_wait return -ERRNO at once (as it does for a device
// found in overrun, or unplugged, while waiting); with an "r", those of
// snd_pcm_resume (11, EAGAIN: a device still waking); with a "p", those of
// snd_pcm_prepare made after the first read (the set-up's own are left
// alone). For reads and waits, EPIPE (overrun), ESTRPIPE (suspend) and 0
// happen only on the calls named, as on a device that runs again once
// recovered; any other code is a device that failed for good, and every
// later read and wait returns it too.
//
// TESSIC_ALSA_FAULT_TRACE=FILE appends a line "[w|r|p]N=ERRNO" to FILE for
// every fault as it is made, so that a test can wait for the moment a fault
// has happened instead of guessing it with a sleep.
#include <alsa/asoundlib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct fault {
  char call;  // 0 (reads), 'w', 'r' or 'p'
  long first;
  long last;
  int code;
};

std::vector<fault> parse_faults() {
  std::vector<fault> faults;
  const char* setting = std::getenv("TESSIC_ALSA_FAULTS");
  for (const char* p = setting ? setting : ""; *p;) {
    fault f{};
    if (*p == 'w' || *p == 'r' || *p == 'p') f.call = *p++;
    char* end = nullptr;
    f.first = std::strtol(p, &end, 10);
    f.last = f.first;
    if (*end == '-') {
      p = end + 1;
      f.last = std::strtol(p, &end, 10);
      if (end == p) f.last = LONG_MAX;
    }
    if (*end != '=') std::abort();  // a test that gives a bad list is a broken test
    f.code = static_cast<int>(std::strtol(end + 1, &end, 10));
    faults.push_back(f);
    p = *end == ',' ? end + 1 : end;
  }
  return faults;
}

// The fault for the nth call of one kind, if any.
const fault* find(char call, long n) {
  static const std::vector<fault> faults = parse_faults();
  for (const auto& f : faults)
    if (f.call == call && n >= f.first && n <= f.last) return &f;
  return nullptr;
}

// listen reads and waits on one thread; atomics keep the shim right anyway.
std::atomic<long> reads{0};
std::atomic<long> waits{0};
std::atomic<long> resumes{0};
std::atomic<long> prepares{0};
std::atomic<int> broken{0};  // the errno of a device that failed for good

// One line of the trace for the fault of the nth call of one kind.
void trace(char call, long n, int code) {
  const char* path = std::getenv("TESSIC_ALSA_FAULT_TRACE");
  if (path == nullptr || *path == 0) return;
  std::string line;
  if (call != 0) line += call;
  line += std::to_string(n) + "=" + std::to_string(code) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();  // a test that names a trace it cannot have is a broken test
  const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!whole) std::abort();
}

// The code a faulty read or wait returns; a lasting fault breaks the device.
int fail(char call, long n, int code) {
  trace(call, n, code);
  if (code != EPIPE && code != ESTRPIPE && code != 0) broken = code;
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
  const long n = ++reads;
  const fault* f = find(0, n);
  if (f && f->code == 0) {
    trace(0, n, 0);
    return 0;
  }
  const snd_pcm_sframes_t got = next(pcm, buffer, size);
  return f ? fail(0, n, f->code) : got;
}

extern "C" int snd_pcm_wait(snd_pcm_t* pcm, int timeout) {
  using wait_fn = int (*)(snd_pcm_t*, int);
  static const wait_fn next = real<wait_fn>("snd_pcm_wait");
  if (const int code = broken.load()) return -code;
  const long n = ++waits;
  const fault* f = find('w', n);
  return f ? fail('w', n, f->code) : next(pcm, timeout);
}

extern "C" int snd_pcm_resume(snd_pcm_t* pcm) {
  using resume_fn = int (*)(snd_pcm_t*);
  static const resume_fn next = real<resume_fn>("snd_pcm_resume");
  const long n = ++resumes;
  const fault* f = find('r', n);
  if (f) trace('r', n, f->code);
  return f ? -f->code : next(pcm);
}

extern "C" int snd_pcm_prepare(snd_pcm_t* pcm) {
  using prepare_fn = int (*)(snd_pcm_t*);
  static const prepare_fn next = real<prepare_fn>("snd_pcm_prepare");
  const long n = reads.load() > 0 ? ++prepares : 0;
  const fault* f = n > 0 ? find('p', n) : nullptr;
  if (f) trace('p', n, f->code);
  return f ? -f->code : next(pcm);
}
