// The structured-exception guard: everywhere, C++ exceptions pass through it
// unchanged and the fault text reads as the log shows it; on 32-bit Windows,
// structured exceptions raised under it come out as structured_exception
// with what the system reported, the handler chain and the x87 stack are as
// they were, and the block check finds exactly the pages it must.
#include "src/platform/seh_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#if TESSIC_SEH_FRAMES
#include <windows.h>
#endif

namespace {

using tessic::platform::seh_fault;
using tessic::platform::structured_exception;

std::string hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", static_cast<int>(sizeof(uintptr_t) * 2), static_cast<unsigned long long>(v));
  return buf;
}

std::string text_of(const seh_fault& f, std::size_t size = 128) {
  char buf[128];
  tessic::platform::describe(f, buf, size);
  return buf;
}

TEST(SehGuard, FaultText) {
  struct row {
    seh_fault fault;
    std::string want;
  };
  const row rows[] = {
      {{0xC0000005u, 0x1000, true, 0, 0x20},
       "structured exception 0xC0000005 (access violation), read of " + hex(0x20) + " at " + hex(0x1000)},
      {{0xC0000005u, 0x1004, true, 1, 0}, "structured exception 0xC0000005 (access violation), write of " + hex(0) + " at " + hex(0x1004)},
      {{0xC0000005u, 0x1008, true, 8, 0x3000},
       "structured exception 0xC0000005 (access violation), execution of " + hex(0x3000) + " at " + hex(0x1008)},
      {{0xE06D7363u, 0x7B00, false, 0, 0},
       "structured exception 0xE06D7363 (C++ exception of the Microsoft run time), raised at " + hex(0x7B00)},
      {{0xC0000094u, 0x10, false, 0, 0}, "structured exception 0xC0000094 (integer divide by zero), raised at " + hex(0x10)},
      {{0x20000001u, 0, false, 0, 0}, "structured exception 0x20000001, raised at " + hex(0)},
  };
  for (const row& r : rows) {
    EXPECT_EQ(text_of(r.fault), r.want);
    EXPECT_STREQ(structured_exception(r.fault).what(), r.want.c_str());
  }
  // Cut to fit, always terminated.
  EXPECT_EQ(text_of(rows[0].fault, 12), "structured ");
  EXPECT_EQ(text_of(rows[0].fault, 1), "");
}

TEST(SehGuard, CxxExceptionsPassThroughUnchanged) {
  int runs = 0;
  const std::runtime_error original("from the body");
  try {
    tessic::platform::seh_guarded([&] {
      ++runs;
      throw original;
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the body");
  }
  EXPECT_EQ(runs, 1);
  int value = 0;
  tessic::platform::seh_guarded([&] { value = 42; });
  EXPECT_EQ(value, 42);
  // Nested guards: the inner one's exception reaches the outer body first.
  bool inner_seen = false;
  EXPECT_THROW(tessic::platform::seh_guarded([&] {
                 try {
                   tessic::platform::seh_guarded([] { throw 7; });
                 } catch (int v) {
                   inner_seen = v == 7;
                   throw;
                 }
               }),
               int);
  EXPECT_TRUE(inner_seen);
}

#if TESSIC_SEH_FRAMES

void* chain_head() {
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

// The x87 tag word: 0xFFFF when the register stack is empty. fnstenv masks
// the exceptions, so the environment is loaded back at once.
uint16_t x87_tags() {
  unsigned char env[28];
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
  return static_cast<uint16_t>(env[8] | (env[9] << 8));
}

}  // namespace

// Leaves three values on the x87 stack, then reads through a null pointer.
extern "C" void seh_test_x87_then_null_read();
asm(R"(
  .text
  .globl _seh_test_x87_then_null_read
_seh_test_x87_then_null_read:
  fld1
  fldz
  fld1
  xorl %eax, %eax
  movl (%eax), %eax
  ret
)");

namespace {

// Recurses until the stack runs out.
volatile bool keep_recursing = true;
[[gnu::noinline]] int deeper(volatile char* previous) {
  volatile char frame[512];
  frame[0] = previous ? previous[0] : 1;
  return keep_recursing ? deeper(frame) + frame[0] : 0;
}
void overflow_stack() { (void)deeper(nullptr); }

seh_fault fault_of(void (*raise)()) {
  try {
    tessic::platform::seh_guarded(raise);
  } catch (const structured_exception& e) {
    return e.fault;
  }
  ADD_FAILURE() << "no structured exception";
  return {};
}

TEST(SehGuard, StructuredExceptionsBecomeCxxExceptions) {
  void* const head = chain_head();
  const uint16_t tags = x87_tags();
  ASSERT_EQ(tags, 0xFFFF);

  const seh_fault raised = fault_of([] {
    const ULONG_PTR args[3] = {0x19930520, 0x1234, 0};
    ::RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, args);
  });
  EXPECT_EQ(raised.code, 0xE06D7363u);
  EXPECT_FALSE(raised.has_target);
  EXPECT_NE(raised.address, 0u);

  const seh_fault null_read = fault_of(&seh_test_x87_then_null_read);
  EXPECT_EQ(null_read.code, 0xC0000005u);
  EXPECT_TRUE(null_read.has_target);
  EXPECT_EQ(null_read.access, 0u);
  EXPECT_EQ(null_read.target, 0u);
  EXPECT_EQ(x87_tags(), 0xFFFF) << "values of the abandoned frames left on the x87 stack";

  const seh_fault divide = fault_of([] {
    volatile int seven = 7, zero = 0;
    volatile int q = seven / zero;
    (void)q;
  });
  EXPECT_EQ(divide.code, 0xC0000094u);

  // Twice: the first overflow used up the stack's guard page, which the
  // guard puts back.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(fault_of(&overflow_stack).code, 0xC00000FDu) << round;

  // A fault in a nested guard is the inner one's; the outer body goes on.
  bool outer_went_on = false;
  tessic::platform::seh_guarded([&] {
    EXPECT_THROW(tessic::platform::seh_guarded([] { ::RaiseException(0x20000001, 0, 0, nullptr); }), structured_exception);
    outer_went_on = true;
  });
  EXPECT_TRUE(outer_went_on);
  EXPECT_EQ(chain_head(), head);
}

TEST(SehGuard, BlockCheckTouchesExactlyTheRangeAndWritesNothing) {
  constexpr std::size_t kPage = 4096;
  auto* base = static_cast<unsigned char*>(::VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  for (std::size_t i = 0; i < kPage; ++i) base[i] = static_cast<unsigned char>(i * 7);
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(base + kPage, kPage, PAGE_NOACCESS, &old));
  ASSERT_TRUE(::VirtualProtect(base + 2 * kPage, kPage, PAGE_READONLY, &old));
  unsigned char* const noaccess = base + kPage;
  unsigned char* const readonly = base + 2 * kPage;

  struct row {
    unsigned char* p;
    std::size_t bytes, writable;
    bool ok;
    unsigned char* target;  // the first byte that fails
  };
  const row rows[] = {
      {base, kPage, kPage, true, nullptr},                   // ends exactly at the boundary
      {noaccess - 320, 320, 320, true, nullptr},
      {noaccess - 1, 2, 2, false, noaccess},                 // one byte over
      {noaccess - 100, 320, 320, false, noaccess},
      {noaccess + 200, 320, 320, false, noaccess + 200},
      {readonly, 320, 0, true, nullptr},                     // read only, nothing to write
      {readonly + 10, 320, 320, false, readonly + 10},
      {base, 0, 0, true, nullptr},
      {base + 8, SIZE_MAX, 0, false, noaccess},              // runs over the top of the address space
  };
  for (const row& r : rows) {
    seh_fault f;
    const bool ok = tessic::platform::probe_block(r.p, r.bytes, r.writable, &f);
    EXPECT_EQ(ok, r.ok) << static_cast<const void*>(r.p) << " + " << r.bytes;
    if (!ok && r.target) {
      EXPECT_EQ(f.code, 0xC0000005u);
      EXPECT_TRUE(f.has_target);
      EXPECT_EQ(f.target, reinterpret_cast<uintptr_t>(r.target));
    }
  }
  seh_fault f;
  ASSERT_FALSE(tessic::platform::probe_block(readonly, 320, 320, &f));
  EXPECT_EQ(f.access, 1u);  // a write
  for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(base[i], static_cast<unsigned char>(i * 7)) << i;
  ::VirtualFree(base, 0, MEM_RELEASE);
}

#endif

}  // namespace
