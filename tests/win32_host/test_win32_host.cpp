// tessic_vtool.dll as a Windows host uses it: LoadLibrary, the factory found
// by its plain name, a whole synthesised call through the interface
// (carrier, caller-ID bytes, DTMF keys, levelled blocks), reference counting
// and the profile in the Windows directory. The library is also linked in statically, as the reference the
// DLL's output must equal bit for bit.
#include "tessic_vtool.h"

#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"
#include "tests/win32_host/synthesised_call.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using tessic::testing::recording_sink;
using tessic::testing::sink_call;
using tessic::testing::recorded;
using tessic::testing::run;
using tessic::testing::step;
using tessic::testing::synthesised_call;

using factory_fn = IVaxoTool*(TESSIC_STDCALL*)(IVaxoToolSink*, int32_t);

class Win32Host : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = tessic::testing::use_private_profile("win32_host");
    module = ::LoadLibraryA("tessic_vtool.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    factory = ::GetProcAddress(module, "create_tessic_vtool");
    ASSERT_NE(factory, nullptr);
    create = reinterpret_cast<factory_fn>(reinterpret_cast<void*>(factory));
  }
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
  }
  void unload() {
    ASSERT_TRUE(::FreeLibrary(module));
    module = nullptr;
  }

  std::filesystem::path profile;
  HMODULE module = nullptr;
  FARPROC factory = nullptr;
  factory_fn create = nullptr;
};

TEST_F(Win32Host, FactoryIsTheOnlyExportUnderItsPlainName) {
  for (const char* name : {"create_tessic_vtool@8", "_create_tessic_vtool@8", "_create_tessic_vtool"})
    EXPECT_EQ(::GetProcAddress(module, name), nullptr) << name;
  EXPECT_EQ(::GetProcAddress(module, MAKEINTRESOURCEA(1)), factory);
  EXPECT_EQ(::GetProcAddress(module, MAKEINTRESOURCEA(2)), nullptr);
  // Loaded from beside the host, not found elsewhere on the search path.
  char path[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameA(module, path, MAX_PATH), 0u);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), tessic::testing::executable_file().parent_path());
}

TEST_F(Win32Host, ReferenceCountingAcrossTheBoundary) {
  recording_sink s;
  IVaxoTool* a = create(&s, 0);
  IVaxoTool* b = create(&s, 0x7fffffff);  // the flags change nothing
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->ref_count(), 1);
  EXPECT_EQ(a->add_ref(), 2);
  EXPECT_EQ(a->add_ref(), 3);
  EXPECT_EQ(b->ref_count(), 1);
  EXPECT_EQ(a->release(), 2);
  EXPECT_EQ(a->release(), 1);
  EXPECT_EQ(a->ref_count(), 1);
  EXPECT_EQ(b->release(), 0);
  EXPECT_EQ(a->release(), 0);
}

TEST_F(Win32Host, FactoryWritesTheDefaultSettingToTheWindowsDirectory) {
  ASSERT_FALSE(std::filesystem::exists(profile));
  recording_sink s;
  IVaxoTool* t = create(&s, 0);
  EXPECT_EQ(::GetPrivateProfileIntA("device", "dtmf_thr_rowrel", -1, "tessic_vaxo.ini"), 2500u);
  EXPECT_TRUE(std::filesystem::is_regular_file(profile)) << profile.string();
  t->release();
}

TEST_F(Win32Host, SynthesisedCallMatchesTheLibraryBitForBit) {
  std::vector<uint8_t> message;
  const std::vector<step> call = synthesised_call(message);

  recording_sink s;
  IVaxoTool* tool = create(&s, 0);
  const std::vector<int16_t> out = run(tool, call);
  EXPECT_EQ(tool->release(), 0);

  ASSERT_GE(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[0], (sink_call{sink_call::agc_query, 0}));
  EXPECT_EQ(s.calls[1], (sink_call{sink_call::carrier, 0}));
  EXPECT_EQ(s.count(sink_call::carrier), 1);
  EXPECT_EQ(s.count(sink_call::agc_query), 1);
  std::vector<uint32_t> bytes = s.values(sink_call::byte);
  ASSERT_GE(bytes.size(), message.size());
  bytes.resize(message.size());  // a host reads the message up to its checksum
  EXPECT_EQ(bytes, std::vector<uint32_t>(message.begin(), message.end()));
  std::vector<uint32_t> keys(16);
  for (uint32_t k = 0; k < 16; ++k) keys[k] = k;
  EXPECT_EQ(s.values(sink_call::dtmf), keys);
  // Keys come only after the caller-ID burst, which ended on hook.
  const auto first_key = std::find_if(s.calls.begin(), s.calls.end(), [](const sink_call& c) { return c.what == sink_call::dtmf; });
  EXPECT_TRUE(std::none_of(first_key, s.calls.end(), [](const sink_call& c) { return c.what == sink_call::byte; }));

  // The blocks came back levelled, exactly as the library linked into this
  // program levels them, and the reports are the same.
  const std::vector<int16_t> input = recorded(call);
  ASSERT_EQ(out.size(), input.size());
  EXPECT_NE(out, input);
  recording_sink ref_sink;
  IVaxoTool* ref = ::create_tessic_vtool(&ref_sink, 0);
  const std::vector<int16_t> ref_out = run(ref, call);
  ref->release();
  EXPECT_TRUE(out == ref_out) << "the DLL's levelled audio differs from the library's";
  EXPECT_EQ(s.calls, ref_sink.calls);
}

// The interfaces as a host built with another compiler sees them: tables of
// __thiscall functions ('this' in ECX, callee pops the arguments) in the slot
// order of the header. The sink here is such a table laid out by hand, and
// the tool is driven through its table alone. GCC applies __thiscall to
// free functions and function pointers too, and says so under -Wpedantic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
struct c_sink {
  const void* const* table;
  int agc_queries = 0;
  int carriers = 0;
  int reserved_calls = 0;
  std::vector<uint32_t> keys;
  std::vector<uint32_t> bytes;
};
int32_t __thiscall c_agc_disabled(c_sink* s) {
  ++s->agc_queries;
  return 0;
}
void __thiscall c_reserved(c_sink* s) { ++s->reserved_calls; }
void __thiscall c_on_dtmf_key(c_sink* s, uint32_t code) { s->keys.push_back(code); }
void __thiscall c_on_cid_carrier(c_sink* s) { ++s->carriers; }
void __thiscall c_on_cid_byte(c_sink* s, uint32_t value) { s->bytes.push_back(value); }
const void* const c_sink_table[7] = {
    reinterpret_cast<const void*>(&c_agc_disabled),  reinterpret_cast<const void*>(&c_reserved),
    reinterpret_cast<const void*>(&c_reserved),      reinterpret_cast<const void*>(&c_on_dtmf_key),
    reinterpret_cast<const void*>(&c_on_cid_carrier), reinterpret_cast<const void*>(&c_on_cid_byte),
    reinterpret_cast<const void*>(&c_reserved)};

TEST_F(Win32Host, SlotsAndCallingConventionAsAnotherCompilerSeesThem) {
  static_assert(offsetof(c_sink, table) == 0);
  c_sink sink;
  sink.table = c_sink_table;
  void* tool = create(reinterpret_cast<IVaxoToolSink*>(&sink), 0);
  ASSERT_NE(tool, nullptr);
  const void* const* table = *static_cast<const void* const* const*>(tool);
  using count_fn = int32_t(__thiscall*)(void*);
  using wave_fn = void(__thiscall*)(void*, int16_t*, uint32_t);
  using event_fn = void(__thiscall*)(void*, uint32_t);
  const auto add_ref = reinterpret_cast<count_fn>(table[0]);
  const auto release = reinterpret_cast<count_fn>(table[1]);
  const auto ref_count = reinterpret_cast<count_fn>(table[2]);
  const auto handle_record_wave = reinterpret_cast<wave_fn>(table[3]);
  const auto handle_line_event = reinterpret_cast<event_fn>(table[4]);

  EXPECT_EQ(ref_count(tool), 1);
  EXPECT_EQ(add_ref(tool), 2);
  EXPECT_EQ(release(tool), 1);
  std::vector<uint8_t> message;
  for (const step& st : synthesised_call(message)) {
    if (st.event != 0) handle_line_event(tool, st.event);
    for (std::size_t i = 0; i < st.pcm.size(); i += 160) {
      int16_t block[160];
      std::copy_n(st.pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
      handle_record_wave(tool, block, sizeof block);
    }
  }
  EXPECT_EQ(release(tool), 0);

  EXPECT_EQ(sink.agc_queries, 1);
  EXPECT_EQ(sink.carriers, 1);
  EXPECT_EQ(sink.reserved_calls, 0);
  ASSERT_GE(sink.bytes.size(), message.size());
  sink.bytes.resize(message.size());
  EXPECT_EQ(sink.bytes, std::vector<uint32_t>(message.begin(), message.end()));
  EXPECT_EQ(sink.keys.size(), 16u);
}
#pragma GCC diagnostic pop

TEST_F(Win32Host, AgcSwitchedOffReturnsTheBlocksAsRecorded) {
  std::vector<uint8_t> message;
  const std::vector<step> call = synthesised_call(message);
  recording_sink s;
  s.agc_answer = 1;
  IVaxoTool* tool = create(&s, 0);
  const std::vector<int16_t> out = run(tool, call);
  tool->release();
  EXPECT_TRUE(out == recorded(call));
  EXPECT_EQ(s.values(sink_call::dtmf).size(), 16u);
}

// A call in which nothing fails leaves no trace: unloading the DLL writes no
// exit record and creates no log beside the host. (The records of a host's
// failures, with their CR LF line ends, are tested in test_win32_faults.)
TEST_F(Win32Host, CleanCallLeavesNoLog) {
  const std::filesystem::path log = tessic::testing::own_log_file();
  std::filesystem::remove(log);
  std::vector<uint8_t> message;
  const std::vector<step> call = synthesised_call(message);
  recording_sink s;
  IVaxoTool* tool = create(&s, 0);
  run(tool, call);
  tool->release();
  unload();
  EXPECT_FALSE(std::filesystem::exists(log)) << log.string();
}

}  // namespace
