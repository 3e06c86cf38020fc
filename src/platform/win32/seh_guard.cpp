// The library's frames in the frame-based exception handler chain of 32-bit
// Windows (the list of registration records that fs:[0] heads).
//
// tessic_seh_call pushes a registration record on its own stack, links it at
// the head of the chain, calls fn(arg) and unlinks it again. When a
// structured exception is raised below it, the system's first pass calls
// tessic_seh_handler, which takes the exception: it copies what the record
// says, lets RtlUnwind run the second pass (every frame between the raise and
// our record gets its unwind call and leaves the chain), then restores the
// stack and frame pointers of tessic_seh_call and continues at its resume
// point, which unlinks the record and returns false. The callee-saved
// registers come back from tessic_seh_call's own pushes, so nothing the
// handler or RtlUnwind did to them survives.
#include "src/platform/seh_guard.h"

#if TESSIC_SEH_FRAMES

#include <windows.h>

#include <malloc.h>

#include <cstddef>

namespace {

// A registration record as the system reads it (Next, Handler), followed by
// what the handler needs to resume: the frame pointer of tessic_seh_call and
// where to put the fault. Laid out by the pushes in tessic_seh_call.
struct guard_record {
  guard_record* next;
  void* handler;
  uint32_t saved_ebp;
  tessic::platform::seh_fault* fault;
};
static_assert(sizeof(guard_record) == 16);

}  // namespace

extern "C" {
int tessic_seh_call(void (*fn)(void*), void* arg, tessic::platform::seh_fault* fault);
[[noreturn]] void tessic_seh_unwind_to(guard_record* frame, EXCEPTION_RECORD* record);
EXCEPTION_DISPOSITION __cdecl tessic_seh_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                 void* dispatcher);
}

// cdecl: 4(%esp) fn, 8(%esp) arg, 12(%esp) fault. Returns 1 when fn returned,
// 0 after a handled exception.
asm(R"(
  .text
  .p2align 4
  .globl _tessic_seh_call
_tessic_seh_call:
  pushl %ebp
  movl  %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl 16(%ebp)              # guard_record.fault
  pushl %ebp                  # guard_record.saved_ebp
  pushl $_tessic_seh_handler  # guard_record.handler
  pushl %fs:0                 # guard_record.next
  movl  %esp, %fs:0           # linked: the record is the head of the chain
  pushl 12(%ebp)
  call  *8(%ebp)              # fn(arg)
  addl  $4, %esp              # %esp is the record again
  popl  %eax
  movl  %eax, %fs:0           # unlinked
  addl  $12, %esp
  movl  $1, %eax
  jmp   1f
  .globl _tessic_seh_resume
_tessic_seh_resume:           # from tessic_seh_unwind_to: %esp = record, %ebp restored
  popl  %eax
  movl  %eax, %fs:0           # unlinked (RtlUnwind left the record at the head)
  addl  $12, %esp
  xorl  %eax, %eax
1:
  popl  %edi
  popl  %esi
  popl  %ebx
  popl  %ebp
  ret

# cdecl: 4(%esp) the guard record, 8(%esp) the exception record. Never returns.
  .p2align 4
  .globl _tessic_seh_unwind_to
_tessic_seh_unwind_to:
  movl  4(%esp), %eax
  movl  8(%esp), %ecx
  pushl $0                    # ReturnValue
  pushl %ecx                  # ExceptionRecord
  pushl $2f                   # TargetIp: x86 returns here, after the call
  pushl %eax                  # TargetFrame: stop at (and keep) our record
  call  *__imp__RtlUnwind@16
2:
  movl  4(%esp), %eax         # reloaded: RtlUnwind need not keep registers
  movl  %eax, %esp
  movl  8(%eax), %ebp
  cld
  # The abandoned frames may have left values on the x87 register stack; at a
  # call the stack is empty, so empty it again (tags only, control word kept).
  fnclex
  emms
  jmp   _tessic_seh_resume
)");

namespace {

void fill(tessic::platform::seh_fault& f, const EXCEPTION_RECORD* record) noexcept {
  f.code = record->ExceptionCode;
  f.address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
  f.has_target = (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                 record->NumberParameters >= 2;
  f.access = f.has_target ? static_cast<uint32_t>(record->ExceptionInformation[0]) : 0;
  f.target = f.has_target ? static_cast<uintptr_t>(record->ExceptionInformation[1]) : 0;
}

// The record of an seh_watch, as the object lays it out.
struct watch_record {
  void* next;
  void* handler;
  tessic::platform::seh_watch::report_fn report;
};

}  // namespace

// An seh_watch's handler: report in the first pass, never take the exception;
// when a handler further up unwinds through the record, there is nothing to
// undo here either.
extern "C" __attribute__((force_align_arg_pointer)) EXCEPTION_DISPOSITION __cdecl tessic_watch_handler(
    EXCEPTION_RECORD* record, void* frame, CONTEXT* /*context*/, void* /*dispatcher*/) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0) {
    tessic::platform::seh_fault f;
    fill(f, record);
    static_cast<watch_record*>(frame)->report(f);
  }
  return ExceptionContinueSearch;
}

extern "C" __attribute__((force_align_arg_pointer)) EXCEPTION_DISPOSITION __cdecl tessic_seh_handler(
    EXCEPTION_RECORD* record, void* frame, CONTEXT* /*context*/, void* /*dispatcher*/) {
  // Called again only if someone else unwinds through the record, which
  // cannot happen while every first pass ends here; nothing to undo then.
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  guard_record* const guard = static_cast<guard_record*>(frame);
  fill(*guard->fault, record);
  tessic_seh_unwind_to(guard, record);
}

namespace tessic::platform {

seh_watch::seh_watch(report_fn report) noexcept
    : next_(nullptr), handler_(reinterpret_cast<void*>(&tessic_watch_handler)), report_(report) {
  static_assert(offsetof(seh_watch, next_) == 0 && offsetof(seh_watch, handler_) == 4 &&
                offsetof(seh_watch, report_) == offsetof(watch_record, report));
  asm volatile("movl %%fs:0, %0" : "=r"(next_));
  asm volatile("movl %0, %%fs:0" : : "r"(this) : "memory");
}

seh_watch::~seh_watch() { asm volatile("movl %0, %%fs:0" : : "r"(next_) : "memory"); }

bool seh_call(void (*fn)(void*), void* arg, seh_fault* fault) noexcept {
  if (tessic_seh_call(fn, arg, fault) != 0) return true;
  // A stack overflow used up the thread's guard page; back at this depth it
  // can be put in place again, so that the next overflow is reported too
  // instead of ending the process.
  if (fault->code == EXCEPTION_STACK_OVERFLOW) (void)_resetstkoflw();
  return false;
}

namespace {

struct probe_range {
  uintptr_t first, last;  // first and last byte
  std::size_t writable;   // bytes from first on that must be writable
};

// Touches the first byte of the range in each of its pages: a locked OR of 0
// where the block must be writable (a read and a write, no bit changed, even
// if the host writes there at the same time), a read elsewhere.
void probe_pages(void* p) noexcept {
  const probe_range& r = *static_cast<const probe_range*>(p);
  constexpr uintptr_t kPageMask = 4095;
  for (uintptr_t a = r.first;; a = (a | kPageMask) + 1) {
    if (a - r.first < r.writable)
      asm volatile("lock orb $0, (%0)" : : "r"(a) : "memory");
    else
      asm volatile("movb (%0), %%al" : : "r"(a) : "eax", "memory");
    if ((a | kPageMask) >= r.last) break;
  }
}

}  // namespace

bool probe_block(void* p, std::size_t bytes, std::size_t writable, seh_fault* fault) noexcept {
  if (bytes == 0) return true;
  const uintptr_t first = reinterpret_cast<uintptr_t>(p);
  // A range that runs past the top of the address space is probed up to the
  // top: the system's half of it is never accessible, so that faults.
  const bool wraps = bytes - 1 > UINTPTR_MAX - first;
  const uintptr_t last = wraps ? UINTPTR_MAX : first + (bytes - 1);
  probe_range r{first, last, writable};
  if (!seh_call(&probe_pages, &r, fault)) return false;
  if (!wraps) return true;
  *fault = seh_fault{};
  fault->code = EXCEPTION_ACCESS_VIOLATION;
  return false;
}

}  // namespace tessic::platform

#endif
