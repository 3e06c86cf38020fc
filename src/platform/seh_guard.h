// Structured exceptions raised by the host's code, as ordinary C++ exceptions.
//
// On 32-bit Windows a host built with another compiler reports its own C++
// exceptions (code 0xE06D7363 for MSVC), access violations and every other
// fault as structured exceptions, which this library's DWARF-based run time
// cannot see. seh_guarded(f) runs f inside a frame of the system's handler
// chain (a record on fs:[0]); a structured exception raised below it lets the
// system unwind the frames in between (the host's own handlers and
// destructors run in its second pass), resumes at the call and throws
// structured_exception there, so the tool's catch-log-rethrow regions handle
// it like any other exception. probe_block checks a block the host handed
// over under such a frame before anything else touches it. An seh_watch
// around an entry point reports what gets past those (a fault in the
// library's own code) and lets it go on.
//
// Everywhere else (POSIX, 64-bit Windows) all of them compile to nothing: f
// is called directly, a block is taken as it is, a watch does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#if defined(_WIN32) && defined(__i386__)
#define TESSIC_SEH_FRAMES 1
#else
#define TESSIC_SEH_FRAMES 0
#endif

namespace tessic::platform {

// What a structured exception reported.
struct seh_fault {
  uint32_t code = 0;        // exception code (0xC0000005 access violation, ...)
  uintptr_t address = 0;    // instruction address at which it was raised
  // Access violations and in-page errors only: the kind of access (0 read,
  // 1 write, 8 execution) and the address that could not be accessed.
  bool has_target = false;
  uint32_t access = 0;
  uintptr_t target = 0;
};

// Text for a log record's message: the code in hexadecimal, its name when it
// is a well-known one, and the faulting access or the raising address, e.g.
// "structured exception 0xC0000005 (access violation), read of 0x00430000".
// Always zero-terminated; cut to fit `size` (at least 1).
void describe(const seh_fault& fault, char* out, std::size_t size) noexcept;

// A structured exception turned into a C++ exception at a guarded call.
class structured_exception : public std::exception {
 public:
  explicit structured_exception(const seh_fault& f) noexcept;
  const char* what() const noexcept override { return text_; }
  const seh_fault fault;

 private:
  char text_[128];
};

#if TESSIC_SEH_FRAMES

// Calls fn(arg) with a registration record of the library's on fs:[0].
// Returns false, with *fault filled in, when a structured exception raised
// under it was handled (the frames above it unwound, the record removed);
// true when fn returned. fn must not let a C++ exception out.
bool seh_call(void (*fn)(void*), void* arg, seh_fault* fault) noexcept;

template <class F>
void seh_guarded(F&& f) {
  struct body {
    std::remove_reference_t<F>* f;
    std::exception_ptr error;
    // A C++ exception must not unwind through the frame (its record would
    // stay on the chain): it is carried over the frame and thrown again.
    static void run(void* p) noexcept {
      body* b = static_cast<body*>(p);
      try {
        (*b->f)();
      } catch (...) {
        b->error = std::current_exception();
      }
    }
  } b{&f, nullptr};
  seh_fault fault;
  if (!seh_call(&body::run, &b, &fault)) throw structured_exception(fault);
  if (b.error) std::rethrow_exception(b.error);
}

// True when every byte of [p, p + bytes) can be read and the first
// `writable` of them written; checked by touching each page of the range
// under a frame of the library's. On false *fault holds what the check
// raised. The bytes are left as they are (a page that must be writable is
// touched with an atomic OR of 0, which changes no bit even if the host writes
// to the block at the same time).
bool probe_block(void* p, std::size_t bytes, std::size_t writable, seh_fault* fault) noexcept;

// For the length of a scope, a registration record that sees a structured
// exception nothing below it took: a fault in the library's own code, since
// the sink calls and the block check have frames of their own. `report` is
// called with it in the system's first pass, and the exception goes on to the
// host's handlers: the frames in between hold the tool's lock and decoder
// state in mid-step, so the call cannot be resumed. Constructed first and
// destroyed last in its scope, so that every other record is gone by then.
class seh_watch {
 public:
  using report_fn = void (*)(const seh_fault&) noexcept;
  explicit seh_watch(report_fn report) noexcept;
  ~seh_watch();
  seh_watch(const seh_watch&) = delete;
  seh_watch& operator=(const seh_watch&) = delete;

 private:
  // The system's part of the record (Next, Handler) first.
  void* next_;
  void* handler_;
  report_fn report_;
};

#else

class seh_watch {
 public:
  using report_fn = void (*)(const seh_fault&) noexcept;
  explicit seh_watch(report_fn) noexcept {}
  seh_watch(const seh_watch&) = delete;
  seh_watch& operator=(const seh_watch&) = delete;
};

template <class F>
inline void seh_guarded(F&& f) {
  std::forward<F>(f)();
}

inline bool probe_block(void*, std::size_t, std::size_t, seh_fault*) noexcept { return true; }

#endif

}  // namespace tessic::platform
