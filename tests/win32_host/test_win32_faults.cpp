// tessic_vtool.dll under a host whose failures are structured exceptions, as
// a host built with another compiler raises them: a C++ exception of the
// Microsoft run time (RaiseException(0xE06D7363, ...)) or a write through a
// null pointer in a sink callback, and a record block in a page the host
// made inaccessible. Each failure must end in the DLL's exception log, with
// the host's own frames unwound by the system, and leave a tool that decodes
// the next call at once, on this thread and on another.
#include "tessic_vtool.h"

#include "src/platform/seh_guard.h"
#include "tests/support/test_env.h"
#include "tests/win32_host/synthesised_call.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using tessic::testing::step;
using factory_fn = IVaxoTool*(TESSIC_STDCALL*)(IVaxoToolSink*, int32_t);
namespace synth = tessic::synth;

// ------------------------------------------------------- the host's own frames

// What the system did with one of the host's registration records.
struct frame_calls {
  int search = 0;                   // first-pass calls
  int unwind = 0;                   // second-pass (unwinding) calls
  std::size_t log_bytes_at_unwind = 0;  // size of the log when it was unwound
};

// A registration record as any compiler's frame puts one on fs:[0].
struct host_record {
  host_record* next;
  void* handler;
  frame_calls* calls;
};

extern "C" EXCEPTION_DISPOSITION __cdecl host_record_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
  frame_calls* calls = static_cast<host_record*>(frame)->calls;
  if ((record->ExceptionFlags & EXCEPTION_UNWINDING) != 0) {
    ++calls->unwind;
    calls->log_bytes_at_unwind = tessic::testing::log_size();
  } else {
    ++calls->search;
  }
  return ExceptionContinueSearch;
}

void* chain_head() {
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void link_record(host_record* r) {
  r->next = static_cast<host_record*>(chain_head());
  r->handler = reinterpret_cast<void*>(&host_record_handler);
  asm volatile("movl %0, %%fs:0" : : "r"(r) : "memory");
}

void unlink_record(host_record* r) { asm volatile("movl %0, %%fs:0" : : "r"(r->next) : "memory"); }

// Runs f inside a frame of the host's own; f must not throw.
template <class F>
[[gnu::noinline]] void in_host_frame(frame_calls* calls, F&& f) {
  host_record r{nullptr, nullptr, calls};
  link_record(&r);
  f();
  unlink_record(&r);
}

// The x87 tag word: 0xFFFF when the register stack is empty.
uint16_t x87_tags() {
  unsigned char env[28];
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
  return static_cast<uint16_t>(env[8] | (env[9] << 8));
}

}  // namespace

// A host faulting in the middle of a floating-point expression: three values
// on the x87 stack, then a store through a null pointer.
extern "C" void host_x87_then_null_write();
asm(R"(
  .text
  .globl _host_x87_then_null_write
_host_x87_then_null_write:
  fld1
  fldz
  fld1
  xorl %eax, %eax
  movl $1, (%eax)
  ret
)");

namespace {

enum class slot { agc_query, dtmf_key, cid_carrier, cid_byte };
enum class failure { foreign_cxx, null_write };

const char* name_of(slot s) {
  switch (s) {
    case slot::agc_query: return "agc_disabled";
    case slot::dtmf_key: return "on_dtmf_key";
    case slot::cid_carrier: return "on_cid_carrier";
    case slot::cid_byte: return "on_cid_byte";
  }
  return "?";
}

// The failure, raised inside a frame of the host's own, as a callback of
// another compiler's host would raise it below its destructors' frame.
[[gnu::noinline]] void fail(failure how, frame_calls* calls) {
  in_host_frame(calls, [how] {
    if (how == failure::foreign_cxx) {
      static int thrown = 19;  // what the Microsoft run time's throw carries: magic, object, type
      const ULONG_PTR args[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown), 0};
      ::RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, args);
    } else {
      host_x87_then_null_write();
    }
  });
}

// A sink whose chosen callback fails a given number of times.
class foreign_sink : public IVaxoToolSink {
 public:
  slot where = slot::cid_byte;
  failure how = failure::foreign_cxx;
  int failures_left = 0;
  frame_calls inner;  // the host's frame inside the failing callback

  int agc_queries = 0, carriers = 0;
  std::vector<uint32_t> keys, bytes;

  void clear() { agc_queries = carriers = 0, keys.clear(), bytes.clear(); }

  int32_t agc_disabled() override {
    ++agc_queries;
    maybe_fail(slot::agc_query);
    return 0;
  }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override {
    keys.push_back(code);
    maybe_fail(slot::dtmf_key);
  }
  void on_cid_carrier() override {
    ++carriers;
    maybe_fail(slot::cid_carrier);
  }
  void on_cid_byte(uint32_t value) override {
    bytes.push_back(value);
    if (take_away != nullptr) {
      DWORD old = 0;
      ::VirtualProtect(take_away, 4096, PAGE_NOACCESS, &old);
      take_away = nullptr;
    }
    maybe_fail(slot::cid_byte);
  }
  void* take_away = nullptr;  // a page made inaccessible at the next byte
  void reserved6() override {}

 private:
  void maybe_fail(slot s) {
    if (s != where || failures_left == 0) return;
    --failures_left;
    fail(how, &inner);
  }
};

struct log_text {
  std::string text;
  std::vector<std::string> funcs, msgs, files;
};

// The records appended to the log since `offset`.
log_text log_since(std::size_t offset) {
  log_text out;
  const std::string all = tessic::testing::read_file(tessic::testing::own_log_file());
  if (offset <= all.size()) out.text = all.substr(offset);
  out.funcs = tessic::testing::logged_funcs_since(offset);
  std::size_t pos = 0;
  for (const auto& [label, list] : {std::pair<std::string, std::vector<std::string>*>{"\n    msg : ", &out.msgs},
                                    {"\n    file: ", &out.files}}) {
    for (pos = out.text.find(label); pos != std::string::npos; pos = out.text.find(label, pos + 1)) {
      const std::size_t end = out.text.find('\r', pos + label.size());
      list->push_back(out.text.substr(pos + label.size(), end - pos - label.size()));
    }
  }
  return out;
}

// Every line end is CR LF.
bool crlf_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  return true;
}

std::string hex32(const void* p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

struct job {
  IVaxoTool* tool;
  const std::vector<step>* call;
};

DWORD WINAPI run_job(void* p) {
  auto* j = static_cast<job*>(p);
  tessic::testing::run(j->tool, *j->call);
  return 0;
}

class Win32Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    tessic::testing::use_private_profile("win32_faults");
    // Each run appends some ten thousand records; start from an empty log.
    std::filesystem::remove(tessic::testing::own_log_file());
    module = ::LoadLibraryA("tessic_vtool.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    create = reinterpret_cast<factory_fn>(reinterpret_cast<void*>(::GetProcAddress(module, "create_tessic_vtool")));
    ASSERT_NE(create, nullptr);
    call = tessic::testing::synthesised_call(message);
  }
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
  }

  // A whole call through the tool with nothing failing: every caller-ID byte
  // and all sixteen keys must arrive.
  void expect_full_call(IVaxoTool* tool, foreign_sink& s, const char* where) {
    s.failures_left = 0;
    s.clear();
    tessic::testing::run(tool, call);
    check_full_call(s, where);
  }
  void check_full_call(foreign_sink& s, const char* where) {
    EXPECT_EQ(s.agc_queries, 1) << where;
    EXPECT_EQ(s.carriers, 1) << where;
    ASSERT_GE(s.bytes.size(), message.size()) << where;
    EXPECT_EQ(std::vector<uint32_t>(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(message.size())),
              std::vector<uint32_t>(message.begin(), message.end()))
        << where;
    std::vector<uint32_t> keys(16);
    for (uint32_t k = 0; k < 16; ++k) keys[k] = k;
    EXPECT_EQ(s.keys, keys) << where;
  }

  // The same on another thread, which must not wait for anything the failure
  // left held (a minute is a hang).
  void expect_full_call_on_other_thread(IVaxoTool* tool, foreign_sink& s, const char* where) {
    s.failures_left = 0;
    s.clear();
    auto* j = new job{tool, &call};
    HANDLE h = ::CreateThread(nullptr, 0, &run_job, j, 0, nullptr);
    ASSERT_NE(h, nullptr);
    const DWORD waited = ::WaitForSingleObject(h, 60000);
    ::CloseHandle(h);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << where << ": the other thread is still waiting";
    delete j;
    check_full_call(s, where);
  }

  HMODULE module = nullptr;
  factory_fn create = nullptr;
  std::vector<uint8_t> message;
  std::vector<step> call;
};

TEST_F(Win32Faults, SinkFailuresTakeTheLoggedPath) {
  const std::string rw = "CVaxoTool::handle_record_wave";
  struct row {
    slot where;
    failure how;
    std::vector<std::string> records;
  };
  const row rows[] = {
      {slot::cid_byte, failure::foreign_cxx, {"CVaxoTool::OnCidData", "CVaxoTool::OnCidData", rw, rw}},
      {slot::cid_byte, failure::null_write, {"CVaxoTool::OnCidData", "CVaxoTool::OnCidData", rw, rw}},
      {slot::cid_carrier, failure::null_write, {"CVaxoTool::OnFoundCarrier", "CVaxoTool::OnFoundCarrier", rw, rw}},
      {slot::dtmf_key, failure::foreign_cxx, {rw, rw}},
      {slot::agc_query, failure::null_write, {"CVaxoTool::on_plug_in"}},
  };
  for (const row& r : rows) {
    const std::string where = std::string(name_of(r.where)) + (r.how == failure::foreign_cxx ? ", 0xE06D7363" : ", null write");
    foreign_sink s;
    s.where = r.where;
    s.how = r.how;
    s.failures_left = 1;
    IVaxoTool* tool = create(&s, 0);
    ASSERT_NE(tool, nullptr);
    const std::size_t before = tessic::testing::log_size();

    // The call, inside a frame of the host's: the failure must never reach it.
    frame_calls outer;
    bool failing_block_unlevelled = true;
    in_host_frame(&outer, [&] {
      for (const step& st : call) {
        if (st.event != 0) tool->handle_line_event(st.event);
        for (std::size_t i = 0; i < st.pcm.size(); i += 160) {
          int16_t block[160];
          std::copy_n(st.pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
          const int left = s.failures_left;
          tool->handle_record_wave(block, sizeof block);
          if (left != s.failures_left && !std::equal(block, block + 160, st.pcm.begin() + static_cast<std::ptrdiff_t>(i)))
            failing_block_unlevelled = false;
        }
      }
    });
    EXPECT_EQ(s.failures_left, 0) << where;
    EXPECT_EQ(outer.search + outer.unwind, 0) << where;
    // The host's frame inside the callback: searched, then unwound, and the
    // records were written only after that.
    EXPECT_EQ(s.inner.search, 1) << where;
    EXPECT_EQ(s.inner.unwind, 1) << where;
    EXPECT_EQ(s.inner.log_bytes_at_unwind, before) << where;
    EXPECT_EQ(x87_tags(), 0xFFFF) << where;
    if (r.where != slot::agc_query) {
      EXPECT_TRUE(failing_block_unlevelled) << where;
    }

    const log_text log = log_since(before);
    EXPECT_EQ(log.funcs, r.records) << where;
    EXPECT_TRUE(log.msgs.empty()) << where;  // the records of any exception a sink lets out
    EXPECT_TRUE(crlf_only(log.text)) << where;

    expect_full_call(tool, s, where.c_str());
    expect_full_call_on_other_thread(tool, s, where.c_str());
    EXPECT_EQ(tessic::testing::log_size(), before + log.text.size()) << where;
    EXPECT_EQ(tool->release(), 0);
  }
}

TEST_F(Win32Faults, BadBlockPointerIsLoggedWithTheFaultAndTheCallReturns) {
  constexpr std::size_t kPage = 4096;
  auto* base = static_cast<unsigned char*>(::VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  for (std::size_t i = 0; i < kPage; ++i) base[i] = static_cast<unsigned char>(i * 13);
  DWORD old = 0;
  unsigned char* const noaccess = base + kPage;
  unsigned char* const readonly = base + 2 * kPage;
  ASSERT_TRUE(::VirtualProtect(noaccess, kPage, PAGE_NOACCESS, &old));
  ASSERT_TRUE(::VirtualProtect(readonly, kPage, PAGE_READONLY, &old));

  struct row {
    const char* what;
    unsigned char* block;
    unsigned char* fails_at;
    const char* access;  // null: either kind
  };
  const row rows[] = {
      {"inaccessible page", noaccess, noaccess, nullptr},
      {"runs into the inaccessible page", noaccess - 100, noaccess, nullptr},
      {"read-only page", readonly, readonly, "write"},
  };
  foreign_sink s;
  IVaxoTool* tool = create(&s, 0);
  ASSERT_NE(tool, nullptr);
  for (const row& r : rows) {
    const std::size_t before = tessic::testing::log_size();
    frame_calls outer;
    in_host_frame(&outer, [&] { tool->handle_record_wave(reinterpret_cast<int16_t*>(r.block), 320); });
    EXPECT_EQ(outer.search + outer.unwind, 0) << r.what;

    const log_text log = log_since(before);
    ASSERT_EQ(log.funcs, std::vector<std::string>{"CVaxoTool::handle_record_wave"}) << r.what;
    ASSERT_EQ(log.msgs.size(), 1u) << r.what;
    const std::string& msg = log.msgs[0];
    EXPECT_EQ(msg.rfind("structured exception 0xC0000005 (access violation), ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" of " + hex32(r.fails_at) + " at 0x"), std::string::npos) << msg;
    if (r.access) {
      EXPECT_NE(msg.find(std::string(", ") + r.access + " of "), std::string::npos) << msg;
    }
    ASSERT_EQ(log.files.size(), 1u);
    EXPECT_TRUE(log.files[0].ends_with("vaxo_toolbox.cpp")) << log.files[0];
    EXPECT_TRUE(crlf_only(log.text));
  }
  // The readable part of the block is as the host left it.
  for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(base[i], static_cast<unsigned char>(i * 13)) << i;
  ::VirtualFree(base, 0, MEM_RELEASE);

  expect_full_call(tool, s, "after bad blocks");
  expect_full_call_on_other_thread(tool, s, "after bad blocks");
  EXPECT_EQ(tool->release(), 0);
}

// The host takes the block away while the library works on it: from inside
// on_cid_byte it makes the block's page inaccessible, so that the library
// faults in its own code reading the rest. That fault cannot be resumed (the
// call holds the tool's lock); it is logged with what the system reported and
// goes on to the host, whose own frame (here one like the library's) takes
// it. The tool is not used again.
TEST_F(Win32Faults, FaultInTheLibrarysOwnCodeIsLoggedAndGoesOnToTheHost) {
  auto* page = static_cast<int16_t*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(page, nullptr);
  foreign_sink s;
  IVaxoTool* tool = create(&s, 0);
  ASSERT_NE(tool, nullptr);
  s.take_away = page;
  const std::size_t before = tessic::testing::log_size();
  tessic::platform::seh_fault caught;
  bool host_took_it = false;
  try {
    tessic::platform::seh_guarded([&] {
      for (const step& st : call) {
        if (st.event != 0) tool->handle_line_event(st.event);
        for (std::size_t i = 0; i < st.pcm.size(); i += 160) {
          std::copy_n(st.pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, page);
          tool->handle_record_wave(page, 320);
        }
      }
    });
  } catch (const tessic::platform::structured_exception& e) {
    caught = e.fault;
    host_took_it = true;
  }
  ASSERT_TRUE(host_took_it);
  EXPECT_EQ(caught.code, 0xC0000005u);
  const auto first = reinterpret_cast<uintptr_t>(page);
  EXPECT_TRUE(caught.target >= first && caught.target < first + 320) << hex32(reinterpret_cast<void*>(caught.target));

  const log_text log = log_since(before);
  ASSERT_EQ(log.funcs, std::vector<std::string>{"CVaxoTool::handle_record_wave"});
  ASSERT_EQ(log.msgs.size(), 1u);
  EXPECT_EQ(log.msgs[0].rfind("structured exception 0xC0000005 (access violation), read of " +
                                  hex32(reinterpret_cast<void*>(caught.target)) + " at 0x",
                              0),
            0u)
      << log.msgs[0];
  EXPECT_TRUE(crlf_only(log.text));
  // The tool's lock went with the abandoned call: the tool is left alone.
}

// Bytes in use in every heap of the process (the C run time's included): the
// sum of the busy blocks a walk finds.
std::size_t heap_in_use() {
  HANDLE heaps[64];
  const DWORD count = std::min<DWORD>(::GetProcessHeaps(64, heaps), 64);
  std::size_t used = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e{};
    while (::HeapWalk(heaps[i], &e))
      if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) used += e.cbData;
    ::HeapUnlock(heaps[i]);
  }
  return used;
}

// Process figures that a fault's handling could leak into.
struct footprint {
  void* chain;
  DWORD handles;
  std::size_t heap_bytes;
  SIZE_T committed;
};

footprint measure() {
  footprint f{chain_head(), 0, heap_in_use(), 0};
  ::GetProcessHandleCount(::GetCurrentProcess(), &f.handles);
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
  f.committed = pmc.PagefileUsage;
  return f;
}

TEST_F(Win32Faults, TenThousandFaultsLeakNothing) {
  constexpr int kFaults = 10000;
  constexpr int kWarmUp = 200;
  // Blocks in which one key is confirmed: pause blocks arm the detector.
  std::vector<int16_t> key_pcm = synth::to_pcm(synth::silence(480));
  const auto tone = synth::to_pcm(synth::dtmf_sequence("9", {.dbm0 = -10, .tone_ms = 80, .pause_ms = 40}));
  key_pcm.insert(key_pcm.end(), tone.begin(), tone.end());
  key_pcm.resize(key_pcm.size() / 160 * 160);
  auto* noaccess = static_cast<int16_t*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(noaccess, nullptr);

  struct row {
    const char* what;
    slot where;
    failure how;
    int records_per_fault;
  };
  const row rows[] = {
      {"0xE06D7363 from agc_disabled", slot::agc_query, failure::foreign_cxx, 1},
      {"null write in on_dtmf_key", slot::dtmf_key, failure::null_write, 2},
      {"block in an inaccessible page", slot::cid_byte, failure::foreign_cxx, 1},
  };
  for (const row& r : rows) {
    foreign_sink s;
    s.where = r.where;
    s.how = r.how;
    IVaxoTool* tool = create(&s, 0);
    ASSERT_NE(tool, nullptr);
    auto one_fault = [&] {
      switch (r.where) {
        case slot::agc_query:
          s.failures_left = 1;
          tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
          break;
        case slot::dtmf_key:
          s.failures_left = 1;
          s.keys.clear();  // keeps its capacity: the sink's own list must not grow
          for (std::size_t i = 0; i < key_pcm.size(); i += 160) {
            int16_t block[160];
            std::copy_n(key_pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
            tool->handle_record_wave(block, sizeof block);
          }
          break;
        default:
          tool->handle_record_wave(noaccess, 320);
          break;
      }
    };
    for (int i = 0; i < kWarmUp; ++i) one_fault();
    const std::size_t before_log = tessic::testing::log_size();
    const footprint before = measure();
    for (int i = 0; i < kFaults; ++i) one_fault();
    const footprint after = measure();
    EXPECT_EQ(s.failures_left, 0) << r.what;

    EXPECT_EQ(after.chain, before.chain) << r.what;
    EXPECT_LE(after.handles, before.handles) << r.what;
    // Heap blocks are counted exactly: one byte a fault would show.
    EXPECT_LE(after.heap_bytes, before.heap_bytes) << r.what;
    EXPECT_LT(static_cast<double>(after.committed) - static_cast<double>(before.committed), 256.0 * 1024) << r.what;
    EXPECT_EQ(tessic::testing::logged_funcs_since(before_log).size(), static_cast<std::size_t>(kFaults * r.records_per_fault))
        << r.what;
    expect_full_call(tool, s, r.what);
    expect_full_call_on_other_thread(tool, s, r.what);
    EXPECT_EQ(tool->release(), 0);
  }
  ::VirtualFree(noaccess, 0, MEM_RELEASE);
}

}  // namespace
