// Text of a structured exception for log records and what(); the same on
// every platform, so that it can be checked anywhere.
#include "src/platform/seh_guard.h"

#include <cstdio>

namespace tessic::platform {

namespace {

// Null for a code not listed, which makes describe leave out the parentheses.
const char* code_name(uint32_t code) noexcept {
  switch (code) {
    case 0xC0000005u: return "access violation";
    case 0xC0000006u: return "in-page error";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000094u: return "integer divide by zero";
    case 0xC0000095u: return "integer overflow";
    case 0xC0000096u: return "privileged instruction";
    case 0xC00000FDu: return "stack overflow";
    case 0xC000008Eu: return "floating-point divide by zero";
    case 0xC0000090u: return "floating-point invalid operation";
    case 0x80000003u: return "breakpoint";
    case 0xE06D7363u: return "C++ exception of the Microsoft run time";
    default: return nullptr;
  }
}

const char* access_name(uint32_t access) noexcept {
  switch (access) {
    case 0: return "read";
    case 1: return "write";
    case 8: return "execution";
    default: return "access";
  }
}

}  // namespace

void describe(const seh_fault& f, char* out, std::size_t size) noexcept {
  if (size == 0) return;
  // Two hexadecimal digits a byte, so addresses are padded to 8 digits on 32-bit and 16 on 64-bit
  // targets.
  const int width = static_cast<int>(sizeof(uintptr_t) * 2);
  const char* name = code_name(f.code);
  const int n = name ? std::snprintf(out, size, "structured exception 0x%08X (%s)", static_cast<unsigned>(f.code), name)
                     : std::snprintf(out, size, "structured exception 0x%08X", static_cast<unsigned>(f.code));
  // snprintf returns the length it wanted, not what it stored. For a breakpoint and size 32, n is
  // 44 and the first 31 characters are already in place; going on would put out + n past the
  // buffer and make size - n wrap round.
  if (n < 0 || static_cast<std::size_t>(n) >= size) return;
  if (f.has_target)
    std::snprintf(out + n, size - static_cast<std::size_t>(n), ", %s of 0x%0*llX at 0x%0*llX", access_name(f.access),
                  width, static_cast<unsigned long long>(f.target), width, static_cast<unsigned long long>(f.address));
  else
    std::snprintf(out + n, size - static_cast<std::size_t>(n), ", raised at 0x%0*llX", width,
                  static_cast<unsigned long long>(f.address));
}

// The text is built from the member fault, which is initialised before the body runs, into an
// array inside the object, so nothing is allocated and what() stays valid as long as the exception
// does.
structured_exception::structured_exception(const seh_fault& f) noexcept : fault(f) {
  describe(fault, text_, sizeof text_);
}

}  // namespace tessic::platform
