// The whole library under faults of its surroundings: profile files that are
// folders, read-only, huge, binary garbage or out of reach; an exception log
// that cannot be written; a host sink that throws from any of its calls at any
// point of a message, or re-enters the tool without end. In every case the
// tool must keep working: decode later messages, report keys, level blocks.
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/platform/profile.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic {
namespace {

namespace fs = std::filesystem;
using testing::recording_sink;
using testing::sink_call;

const std::vector<uint8_t>& message() {
  static const auto m = synth::mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes();
  return m;
}

const std::vector<int16_t>& burst() {
  static const auto pcm = [] {
    synth::fsk_params p;
    p.dbm0 = -15;
    p.lead_ms = 100;
    p.trail_ms = 200;
    return synth::to_pcm(synth::fsk_caller_id(message(), {}, p));
  }();
  return pcm;
}

const std::vector<int16_t>& keys_47() {
  static const auto pcm = [] {
    auto s = synth::silence(480);  // pause blocks arm the detector
    synth::append(s, synth::dtmf_sequence("47", {.dbm0 = -12, .tone_ms = 70, .pause_ms = 70}));
    return synth::to_pcm(s);
  }();
  return pcm;
}

// Feeds a signal in 320-byte blocks, the last one zero-padded; the tool must
// never throw from handle_record_wave.
void feed(IVaxoTool* t, const std::vector<int16_t>& pcm) {
  for (std::size_t i = 0; i < pcm.size(); i += 160) {
    int16_t block[160] = {};
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(i), std::min<std::size_t>(160, pcm.size() - i), block);
    ASSERT_NO_THROW(t->handle_record_wave(block, sizeof block));
  }
}

// The bytes that followed the n-th carrier notice (n from 0), up to the next.
std::vector<uint32_t> bytes_after_carrier(const recording_sink& s, int n) {
  std::vector<uint32_t> out;
  int carriers = -1;
  for (const auto& c : s.calls) {
    if (c.what == sink_call::carrier) ++carriers;
    else if (c.what == sink_call::byte && carriers == n) out.push_back(c.value);
  }
  return out;
}

std::vector<uint32_t> message_values() { return {message().begin(), message().end()}; }

// A call that shows everything works: a caller-ID burst decoded whole and two
// keys reported.
void expect_tool_works(IVaxoTool* t, recording_sink& s) {
  const int carriers = s.count(sink_call::carrier);
  const int keys = s.count(sink_call::dtmf);
  t->handle_line_event(TESSIC_EVENT_RINGING);
  feed(t, burst());
  auto got = bytes_after_carrier(s, carriers);
  ASSERT_GE(got.size(), message().size());
  got.resize(message().size());
  EXPECT_EQ(got, message_values());
  t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  feed(t, keys_47());
  const auto all_keys = s.values(sink_call::dtmf);
  EXPECT_EQ(std::vector<uint32_t>(all_keys.begin() + keys, all_keys.end()), (std::vector<uint32_t>{4, 7}));
  t->handle_line_event(TESSIC_EVENT_HOOK_ON);
}

// ----------------------------------------------------------- profile faults
// POSIX files and permissions; the Windows profile lives in the Windows
// directory, where the platform's own tests cover it.
#ifndef _WIN32

class ProfileFaults : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::scratch_dir(std::string("faults-") + current_name()); }
  void TearDown() override {
    std::error_code ec;
    for (auto& p : fs::recursive_directory_iterator(dir, ec)) ::chmod(p.path().c_str(), 0700);
    fs::remove_all(dir, ec);
  }
  static std::string current_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // A tool whose profile is `ini`: it must come up with the default row
  // threshold (2500 ten-thousandths, Q15 8192) and work normally.
  void expect_default_and_working(const fs::path& ini) {
    ::setenv("TESSIC_VAXO_INI", ini.c_str(), 1);
    recording_sink s;
    IVaxoTool* t = nullptr;
    ASSERT_NO_THROW(t = create_tessic_vtool(&s, 0));
    EXPECT_EQ(static_cast<CVaxoTool*>(t)->thr_rowrel, 8192);
    t->handle_line_event(TESSIC_EVENT_PLUG_IN);  // reads the setting twice more
    EXPECT_EQ(static_cast<CVaxoTool*>(t)->thr_rowrel, 8192);
    expect_tool_works(t, s);
    EXPECT_EQ(t->release(), 0);
  }

  fs::path dir;
};

TEST_F(ProfileFaults, FolderInPlaceOfTheFileStaysAFolder) {
  const fs::path ini = dir / "tessic_vaxo.ini";
  fs::create_directories(ini / "inside");
  expect_default_and_working(ini);
  EXPECT_TRUE(fs::is_directory(ini / "inside"));
}

// No write bit for anyone: the file is the user's, kept as it is even by a
// process that could replace it (root, or the owner of the folder).
TEST_F(ProfileFaults, ReadOnlyFileIsReadButNeverReplaced) {
  const fs::path ini = dir / "tessic_vaxo.ini";
  const std::string text = "; locked by the administrator\n[device]\nother=1\n";
  std::ofstream(ini, std::ios::binary) << text;
  ::chmod(ini.c_str(), 0444);
  expect_default_and_working(ini);
  EXPECT_EQ(testing::read_file(ini), text);
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A read-only file with a setting is read as usual.
  ::chmod(ini.c_str(), 0644);
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << "[device]\ndtmf_thr_rowrel=5000\n";
  ::chmod(ini.c_str(), 0444);
  EXPECT_EQ(platform::profile_get_int("device", "dtmf_thr_rowrel", -1, ini.c_str()), 5000);
  EXPECT_FALSE(platform::profile_write_string("device", "dtmf_thr_rowrel", "2500", ini.c_str()));
}

TEST_F(ProfileFaults, UnreadableFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reads; a folder in place of the file and a path under /proc cover the failing open";
  const fs::path ini = dir / "tessic_vaxo.ini";
  std::ofstream(ini, std::ios::binary) << "[device]\ndtmf_thr_rowrel=5000\n";
  ::chmod(ini.c_str(), 0200);
  expect_default_and_working(ini);
  ::chmod(ini.c_str(), 0600);
  EXPECT_EQ(testing::read_file(ini), "[device]\ndtmf_thr_rowrel=5000\n");
}

// 100 MB, sparse so that it costs no disk: far beyond any profile, neither
// parsed nor rewritten, even with the setting at its start.
TEST_F(ProfileFaults, HugeFileIsIgnoredAndKept) {
  const fs::path ini = dir / "tessic_vaxo.ini";
  const std::string head = "[device]\ndtmf_thr_rowrel=5000\n";
  std::ofstream(ini, std::ios::binary) << head;
  constexpr off_t kSize = 100LL << 20;
  ASSERT_EQ(::truncate(ini.c_str(), kSize), 0);
  expect_default_and_working(ini);
  EXPECT_EQ(fs::file_size(ini), static_cast<std::uintmax_t>(kSize));
  std::ifstream in(ini, std::ios::binary);
  std::string start(head.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, head);
  fs::remove(ini);
}

// Binary garbage (NULs, high bytes, stray brackets): read as text, the default
// appended as a new section, every garbage byte kept.
TEST_F(ProfileFaults, BinaryGarbageGetsTheDefaultAppended) {
  const fs::path ini = dir / "tessic_vaxo.ini";
  std::mt19937 rng(99);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) {
    c = static_cast<char>(rng());
    if (c == '\n') c = '[';
  }
  std::ofstream(ini, std::ios::binary) << garbage;
  expect_default_and_working(ini);
  const std::string after = testing::read_file(ini);
  ASSERT_GT(after.size(), garbage.size());
  EXPECT_EQ(after.substr(0, garbage.size()), garbage);
  EXPECT_EQ(after.substr(garbage.size()), "\n[device]\ndtmf_thr_rowrel=2500\n");
  EXPECT_EQ(platform::profile_get_int("device", "dtmf_thr_rowrel", -1, ini.c_str()), 2500);
}

// Where nothing can be created, for root too.
TEST_F(ProfileFaults, UnwritableLocationGivesTheDefaultEachTime) {
  expect_default_and_working("/proc/self/tessic_vaxo.ini");
  EXPECT_FALSE(fs::exists("/proc/self/tessic_vaxo.ini"));
}

#endif  // _WIN32

// ------------------------------------------------------ exception log faults

// The log of this test program (beside it) replaced by a folder, or by a
// file on a full disk: every record is lost, the tool works on.
class LogFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_private_profile("faults-log");
    log = testing::own_log_file();
    fs::create_directories(log.parent_path());
    std::error_code ec;
    fs::remove_all(log, ec);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(log, ec);
  }
  // A call whose byte notices throw (four records each), then a normal call.
  static void run_throwing_call() {
    recording_sink s;
    IVaxoTool* t = create_tessic_vtool(&s, 0);
    t->handle_line_event(TESSIC_EVENT_PLUG_IN);
    s.throw_byte = true;
    feed(t, burst());
    EXPECT_GE(s.count(sink_call::byte), 1);
    s.throw_byte = false;
    expect_tool_works(t, s);
    EXPECT_EQ(t->release(), 0);
  }
  fs::path log;
};

TEST_F(LogFaults, FolderInPlaceOfTheLogFile) {
  fs::create_directories(log / "keep");
  run_throwing_call();
  EXPECT_TRUE(fs::is_directory(log / "keep"));
}

#ifndef _WIN32
TEST_F(LogFaults, LogFileOnAFullDisk) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  fs::create_symlink("/dev/full", log);
  run_throwing_call();
}
#endif

// --------------------------------------------------------------- sink faults

// One point of a call at which the sink throws: the n-th call of a kind.
struct throw_point {
  sink_call::kind what;
  int n;
  std::size_t records;  // exception records it must leave
};

std::string describe(const throw_point& p) {
  static const char* names[] = {"agc query", "key", "carrier", "byte"};
  return std::string(names[p.what]) + " #" + std::to_string(p.n);
}

// Splits the log text into records and checks that each is whole: date and
// "except at:", then file, line, func and build lines.
std::size_t whole_records(const std::string& text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while ((pos = text.find("   except at:\n", pos)) != std::string::npos) {
    const std::size_t next = text.find("   except at:\n", pos + 1);
    const std::string rec = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    EXPECT_NE(rec.find("\n    file: "), std::string::npos) << rec;
    EXPECT_NE(rec.find("\n    line: "), std::string::npos) << rec;
    EXPECT_NE(rec.find("\n    func: "), std::string::npos) << rec;
    EXPECT_NE(rec.find("\n    build on "), std::string::npos) << rec;
    ++count;
    pos += 1;
  }
  return count;
}

// The sink throws once, from each of its four calls at each point of the
// message (the carrier notice, every byte, a key, the AGC query): nothing
// reaches the host but the line events' normal returns, every record in the
// log is whole, and a later message and later keys arrive complete.
TEST(SinkFaults, ThrowAtEveryPointOfAMessage) {
  testing::use_private_profile("faults-sink");
  std::vector<throw_point> points = {{sink_call::agc_query, 1, 1}, {sink_call::carrier, 1, 4}, {sink_call::dtmf, 1, 2}};
  for (int i = 1; i <= static_cast<int>(message().size()); ++i) points.push_back({sink_call::byte, i, 4});

  for (const throw_point& p : points) {
    SCOPED_TRACE(describe(p));
    recording_sink s;
    int seen = 0;
    s.hook = [&](const sink_call& c) {
      if (c.what == p.what && ++seen == p.n) throw std::runtime_error("sink failure at " + describe(p));
    };
    const std::size_t log_before = testing::log_size();
    IVaxoTool* t = create_tessic_vtool(&s, 0);
    ASSERT_NO_THROW(t->handle_line_event(TESSIC_EVENT_PLUG_IN));
    ASSERT_NO_THROW(t->handle_line_event(TESSIC_EVENT_RINGING));
    feed(t, burst());
    // The bytes before a throwing byte notice arrived as sent.
    if (p.what == sink_call::byte) {
      const auto first = bytes_after_carrier(s, 0);
      ASSERT_GE(first.size(), static_cast<std::size_t>(p.n));
      EXPECT_TRUE(std::equal(first.begin(), first.begin() + p.n, message().begin()));
    }
    feed(t, synth::to_pcm(synth::silence(1600)));
    // Hook off, keys (a throwing key notice costs the key its report only
    // as far as the host is concerned: it was delivered), hook on.
    ASSERT_NO_THROW(t->handle_line_event(TESSIC_EVENT_HOOK_OFF));
    feed(t, keys_47());
    EXPECT_EQ(s.values(sink_call::dtmf), (std::vector<uint32_t>{4, 7}));
    ASSERT_NO_THROW(t->handle_line_event(TESSIC_EVENT_HOOK_ON));
    EXPECT_EQ(seen >= p.n, true) << "the point was reached";
    // After the fault: a whole message and keys.
    expect_tool_works(t, s);
    EXPECT_EQ(t->release(), 0);

    std::string appended = testing::read_file(testing::own_log_file()).substr(log_before);
    std::erase(appended, '\r');  // CR LF line ends on Windows
    EXPECT_EQ(whole_records(appended), p.records);
  }
}

// A sink that answers the plug-in's AGC query by sending another plug-in: each
// plug-in asks again, so the queue never empties by itself. The tool applies a
// bounded number of re-entered events per host call and returns.
TEST(SinkFaults, PlugInSentFromTheAgcQueryEnds) {
  testing::use_private_profile("faults-reenter");
  recording_sink s;
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  s.hook = [&](const sink_call& c) {
    if (c.what == sink_call::agc_query) t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  };
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  const int asked = s.agc_queries.load();
  EXPECT_GT(asked, 1);
  EXPECT_LE(asked, 1 + 32);
  // The same from a caller-ID byte notice, during a record block.
  s.hook = [&](const sink_call& c) {
    if (c.what == sink_call::agc_query || c.what == sink_call::byte) t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  };
  feed(t, burst());
  s.hook = nullptr;
  expect_tool_works(t, s);
  EXPECT_EQ(t->release(), 0);
}

}  // namespace
}  // namespace tessic
