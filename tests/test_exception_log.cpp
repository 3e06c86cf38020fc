// Exception log: record layout, path composition, folder creation, failures
// of the file system, concurrent writers, and the process-wide log of a real
// process (a helper program) from load to unload.
//
// Every file these tests write lies under $TESSIC_TEST_TMP/exception_log/.
#include "src/diag/exception_log.h"

#include "tests/support/child_process.h"
#include "tests/support/platform_env.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessic {
namespace {

namespace fs = std::filesystem;
using testing::native_text;

platform::local_time g_now{2026, 3, 7, 9, 5, 4};
platform::local_time fixed_clock() noexcept { return g_now; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Glob match for texts that hold times: '#' a digit, '?' any character but a
// line end, '*' any run of them; everything else stands for itself.
bool glob_match(const char* p, const char* t) {
  for (; *p; ++p, ++t) {
    if (*p == '*') {
      for (;; ++t) {
        if (glob_match(p + 1, t)) return true;
        if (*t == '\0' || *t == '\n') return false;
      }
    }
    if (*t == '\0') return false;
    if (*p == '#' ? !std::isdigit(static_cast<unsigned char>(*t)) : *p == '?' ? *t == '\n' : *p != *t) return false;
  }
  return *t == '\0';
}

class ExceptionLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TESSIC_TEST_TMP");
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path() / "tessic-test-tmp";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = base / "exception_log" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    g_now = {2026, 3, 7, 9, 5, 4};
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(ExceptionLogPath, ComposedBesideTheExecutable) {
  struct Case { const char* exe; const char* want; };
#ifdef _WIN32
  const Case cases[] = {
      {"C:\\Rec\\host.exe", "C:\\Rec\\vaxo-log\\host.seh"},
      {"C:\\Rec\\host", "C:\\Rec\\vaxo-log\\host.seh"},
      {"C:\\Rec.d\\host", "C:\\Rec.d\\vaxo-log\\host.seh"},
      {"C:\\Rec\\host.v2.exe", "C:\\Rec\\vaxo-log\\host.v2.seh"},
      {"C:\\Program Files\\Rec Box\\my host.exe", "C:\\Program Files\\Rec Box\\vaxo-log\\my host.seh"},
      {"C:\\host.exe", "C:\\vaxo-log\\host.seh"},
      {"\\\\server\\share\\rec\\host.exe", "\\\\server\\share\\rec\\vaxo-log\\host.seh"},
      {"host.exe", "vaxo-log\\host.seh"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_log_path(c.exe), c.want) << c.exe;
  // The narrow file calls take at most 259 characters: a log path of 259 is
  // kept, a longer one is never shortened but dropped.
  // "C:\\" + 241 characters + "\\vaxo-log\\h.seh": 3 + 241 + 15 = 259.
  const std::string fits = "C:\\" + std::string(241, 'd') + "\\h.exe";
  EXPECT_EQ(compose_log_path(fits).size(), 259u);
  EXPECT_EQ(compose_log_path("C:\\d" + fits.substr(3)), "");
#else
  const Case cases[] = {
      {"/opt/rec/host.exe", "/opt/rec/vaxo-log/host.seh"},
      {"/opt/rec/host", "/opt/rec/vaxo-log/host.seh"},
      // A '.' in a folder name is not an extension.
      {"/opt/rec.d/host", "/opt/rec.d/vaxo-log/host.seh"},
      {"/opt/rec/host.v2.bin", "/opt/rec/vaxo-log/host.v2.seh"},
      {"/a b/c d/my host.exe", "/a b/c d/vaxo-log/my host.seh"},
      {"/host", "/vaxo-log/host.seh"},
      {"host.exe", "vaxo-log/host.seh"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_log_path(c.exe), c.want) << c.exe;
  // No length limit on POSIX: a long path is kept whole, never shortened.
  const std::string deep = "/" + std::string(300, 'd') + "/" + std::string(200, 'n') + ".exe";
  EXPECT_EQ(compose_log_path(deep), "/" + std::string(300, 'd') + "/vaxo-log/" + std::string(200, 'n') + ".seh");
#endif
}

TEST(ExceptionLogPath, BuildStampHasCompilerForm) {
  const std::string stamp = build_stamp();
  ASSERT_TRUE(glob_match("??? ?# #### ##:##:##", stamp.c_str())) << stamp;
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(stamp[0])) && std::islower(static_cast<unsigned char>(stamp[1])) &&
              std::islower(static_cast<unsigned char>(stamp[2])))
      << stamp;
  EXPECT_TRUE(stamp[4] == ' ' || std::isdigit(static_cast<unsigned char>(stamp[4]))) << stamp;
}

TEST_F(ExceptionLog, RecordsMatchGoldenText) {
  const std::string stamp = build_stamp();
  {
    exception_log log((dir_ / "host.exe").string(), fixed_clock);
    log.log("src/tool/vaxo_toolbox.cpp", "CVaxoTool::handle_record_wave", 212, nullptr);
    g_now = {987, 12, 31, 23, 59, 0};
    log.log("src/tool/vaxo_toolbox_impl.h", "CVaxoTool::OnCidData", -5, "");
    g_now = {2027, 1, 2, 3, 4, 5};
    log.log("a b/c.cpp", "X::y", 0, "bad thing: 100%s");
    log.log(nullptr, nullptr, 2147483647, nullptr);
    EXPECT_EQ(log.record_count.load(), 4u);
    g_now = {2027, 1, 2, 3, 4, 6};
  }
  const std::string want =
      "\n2026-03-07 09:05:04   except at:"
      "\n    file: src/tool/vaxo_toolbox.cpp"
      "\n    line: 212"
      "\n    func: CVaxoTool::handle_record_wave"
      "\n    build on " + stamp + "\n"
      "\n0987-12-31 23:59:00   except at:"
      "\n    file: src/tool/vaxo_toolbox_impl.h"
      "\n    line: -5"
      "\n    func: CVaxoTool::OnCidData"
      "\n    msg : "
      "\n    build on " + stamp + "\n"
      "\n2027-01-02 03:04:05   except at:"
      "\n    file: a b/c.cpp"
      "\n    line: 0"
      "\n    func: X::y"
      "\n    msg : bad thing: 100%s"
      "\n    build on " + stamp + "\n"
      "\n2027-01-02 03:04:05   except at:"
      "\n    file: "
      "\n    line: 2147483647"
      "\n    func: "
      "\n    build on " + stamp + "\n"
      "\n2027-01-02 03:04:06   exit\n";
  EXPECT_EQ(read_all(dir_ / "vaxo-log" / "host.seh"), native_text(want));
}

// A record asked for while this thread writes one (on Windows: a fault inside
// the writing, reported by the exception dispatch on the same thread, with the
// record's lock held) is counted and dropped instead of waiting.
exception_log* g_reentered = nullptr;
platform::local_time reentering_clock() noexcept {
  if (g_reentered != nullptr) g_reentered->log("inner.cpp", "X::inner", 1, "from inside");
  return g_now;
}

TEST_F(ExceptionLog, RecordFromInsideARecordIsCountedNotAwaited) {
  {
    exception_log log((dir_ / "host.exe").string(), reentering_clock);
    log.log("first.cpp", "X::first", 1, nullptr);  // creates the folder
    g_reentered = &log;
    log.log("outer.cpp", "X::outer", 2, nullptr);
    g_reentered = nullptr;
    EXPECT_EQ(log.record_count.load(), 3u);
    log.log("next.cpp", "X::next", 3, nullptr);  // the next record is written again
  }
  const std::string text = read_all(dir_ / "vaxo-log" / "host.seh");
  EXPECT_NE(text.find("func: X::first"), std::string::npos);
  EXPECT_NE(text.find("func: X::outer"), std::string::npos);
  EXPECT_NE(text.find("func: X::next"), std::string::npos);
  EXPECT_EQ(text.find("X::inner"), std::string::npos);
}

TEST_F(ExceptionLog, NothingLoggedLeavesNoTrace) {
  { exception_log log((dir_ / "host.exe").string(), fixed_clock); }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ExceptionLog, FirstRecordCreatesMissingFolders) {
  const fs::path exe_dir = dir_ / "Program Files" / "rec box";  // neither exists yet
  const fs::path elsewhere = dir_ / "cwd";
  fs::create_directories(elsewhere);
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(elsewhere);
  exception_log log((exe_dir / "my host.exe").string(), fixed_clock);
  EXPECT_EQ(log.log_path, (exe_dir / "vaxo-log" / "my host.seh").string());
  log.log("f.cpp", "A::b", 1, nullptr);
  fs::current_path(saved_cwd);
  EXPECT_TRUE(fs::is_regular_file(exe_dir / "vaxo-log" / "my host.seh"));
#ifndef _WIN32  // Windows ignores a trailing separator on a file name
  EXPECT_FALSE(fs::exists(exe_dir / "vaxo-log" / "my host.seh" / ""));
#endif
  EXPECT_TRUE(fs::is_empty(elsewhere));  // nothing in the current directory
}

// Only the first call of a log creates folders; a folder removed later stays
// missing and its records are lost, still counted.
TEST_F(ExceptionLog, OnlyTheFirstRecordCreatesFolders) {
  exception_log log((dir_ / "host.exe").string(), fixed_clock);
  log.log("f.cpp", "A::b", 1, nullptr);
  ASSERT_TRUE(fs::exists(dir_ / "vaxo-log" / "host.seh"));
  fs::remove_all(dir_ / "vaxo-log");
  log.log("f.cpp", "A::b", 2, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "vaxo-log"));
  EXPECT_EQ(log.record_count.load(), 2u);
}

#ifdef _WIN32
// Beyond what the narrow calls accept the path is not cut to fit (that could
// name another file or folder): records are counted and dropped.
TEST_F(ExceptionLog, PathLongerThan259IsDropped) {
  fs::path exe_dir = dir_;
  for (int i = 0; i < 4; ++i) exe_dir /= std::string(60, static_cast<char>('a' + i));
  {
    exception_log log((exe_dir / "host.exe").string(), fixed_clock);
    EXPECT_EQ(log.log_path, "");
    log.log("f.cpp", "A::b", 1, nullptr);
    EXPECT_EQ(log.record_count.load(), 1u);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}
#else
TEST_F(ExceptionLog, PathLongerThan260IsUsedWhole) {
  fs::path exe_dir = dir_;
  for (int i = 0; i < 4; ++i) exe_dir /= std::string(90, static_cast<char>('a' + i));
  exception_log log((exe_dir / "host.exe").string(), fixed_clock);
  ASSERT_GT(log.log_path.size(), 360u);
  log.log("f.cpp", "A::b", 1, nullptr);
  EXPECT_TRUE(fs::is_regular_file(exe_dir / "vaxo-log" / "host.seh"));
}
#endif

// A file where the folder should be: every open fails, nothing throws, every
// call is counted, and the exit record is still attempted at destruction.
TEST_F(ExceptionLog, EveryOpenFailingStillCountsAndAttemptsExit) {
  std::ofstream(dir_ / "vaxo-log") << "in the way";
  {
    exception_log log((dir_ / "host.exe").string(), fixed_clock);
    for (int i = 0; i < 3; ++i) log.log("f.cpp", "A::b", i, "lost");
    EXPECT_EQ(log.record_count.load(), 3u);
    EXPECT_EQ(read_all(dir_ / "vaxo-log"), "in the way");
    // Make the folder appear before unload: the exit record must land there.
    fs::remove(dir_ / "vaxo-log");
    fs::create_directory(dir_ / "vaxo-log");
    g_now = {2026, 3, 7, 9, 6, 0};
  }
  EXPECT_EQ(read_all(dir_ / "vaxo-log" / "host.seh"), native_text("\n2026-03-07 09:06:00   exit\n"));
}

#ifndef _WIN32
// Hostile log paths: what may sit at vaxo-log/<program>.seh. Every record is
// written or dropped at once, never waited on (each row runs in a child with
// a time limit), and nothing is written through a link of another user.
TEST_F(ExceptionLog, HostileLogPaths) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 54321;
  struct log_case {
    const char* label;
    bool needs_root;
    std::function<void(const fs::path& seh, const fs::path& dir)> setup;
    bool written;  // the record reaches a file
    std::function<void(const fs::path& seh, const fs::path& dir)> check;
  };
  const log_case cases[] = {
      {"FIFO without a reader", false, [](const fs::path& seh, const fs::path&) { ASSERT_EQ(::mkfifo(seh.c_str(), 0600), 0); },
       false, [](const fs::path& seh, const fs::path&) { EXPECT_TRUE(fs::is_fifo(seh)); }},
      {"link to a character device", false, [](const fs::path& seh, const fs::path&) { fs::create_symlink("/dev/null", seh); },
       false, nullptr},
      {"link that leads nowhere", false,
       [](const fs::path& seh, const fs::path& dir) { fs::create_symlink(dir / "elsewhere.seh", seh); }, false,
       [](const fs::path&, const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "elsewhere.seh")); }},
      {"link of this user to a file of this user", false,
       [](const fs::path& seh, const fs::path& dir) {
         std::ofstream(dir / "mine.seh") << "before\n";
         fs::create_symlink(dir / "mine.seh", seh);
       },
       true, [](const fs::path&, const fs::path& dir) {
         const std::string text = read_all(dir / "mine.seh");
         EXPECT_EQ(text.rfind("before\n", 0), 0u);
         EXPECT_NE(text.find("except at:"), std::string::npos);
       }},
      {"link another user planted to a file of root", true,
       [&](const fs::path& seh, const fs::path& dir) {
         std::ofstream(dir / "shadow") << "root:*:1:0:99999:7:::\n";
         fs::create_symlink(dir / "shadow", seh);
         ASSERT_EQ(::lchown(seh.c_str(), kOther, kOther), 0);
       },
       false, [](const fs::path&, const fs::path& dir) { EXPECT_EQ(read_all(dir / "shadow"), "root:*:1:0:99999:7:::\n"); }},
  };
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !root) {
      std::printf("[  SKIPPED ] %s: changing owners needs root\n", c.label);
      continue;
    }
    const fs::path dir = dir_ / ("case-" + std::to_string(&c - cases));
    fs::create_directories(dir / "vaxo-log");
    const fs::path seh = dir / "vaxo-log" / "host.seh";
    c.setup(seh, dir);
    EXPECT_TRUE(tessic::testing::child_succeeds_within(std::chrono::seconds(10), [&] {
      exception_log log((dir / "host.exe").string(), fixed_clock);
      log.log("f.cpp", "A::b", 1, "hostile");
      return log.record_count.load() == 1;
    })) << "the record blocked";
    const bool regular = fs::is_regular_file(seh);
    EXPECT_EQ(regular && read_all(seh).find("except at:") != std::string::npos, c.written && regular);
    if (c.check) c.check(seh, dir);
  }
}

// A FIFO with a reader waiting at its other end: the open would not block,
// but a FIFO is no log file and gets nothing.
TEST_F(ExceptionLog, FifoWithAReaderGetsNothing) {
  fs::create_directories(dir_ / "vaxo-log");
  const fs::path seh = dir_ / "vaxo-log" / "host.seh";
  ASSERT_EQ(::mkfifo(seh.c_str(), 0600), 0);
  const int reader = ::open(seh.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    exception_log log((dir_ / "host.exe").string(), fixed_clock);
    log.log("f.cpp", "A::b", 1, "to a pipe");
  }
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
}
#endif

TEST_F(ExceptionLog, UnwritableLocationsNeverFail) {
  const std::string exes[] = {
      "/proc/tessic-none/deeper/host.exe",  // folder cannot be created
      (dir_ / "x" / "host.exe").string(),   // see below: "x" is a file
  };
  std::ofstream(dir_ / "x") << "file";
  for (const auto& exe : exes) {
    exception_log log(exe, fixed_clock);
    log.log("f.cpp", "A::b", 1, nullptr);
    log.log("f.cpp", "A::b", 2, "m");
    EXPECT_EQ(log.record_count.load(), 2u) << exe;
  }
  EXPECT_EQ(read_all(dir_ / "x"), "file");
}

// Records of concurrent writers never interleave. The messages are long, so
// that each record needs several writes to the file.
TEST_F(ExceptionLog, ConcurrentRecordsAreWhole) {
  constexpr int kThreads = 8, kRecords = 100, kMsgLength = 9000;
  {
    exception_log log((dir_ / "host.exe").string(), fixed_clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        const std::string msg(kMsgLength, static_cast<char>('A' + t));
        for (int i = 0; i < kRecords; ++i) log.log("t.cpp", "T::run", t * 1000 + i, msg.c_str());
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.record_count.load(), static_cast<uint32_t>(kThreads * kRecords));
  }
  const std::string text = read_all(dir_ / "vaxo-log" / "host.seh");
  const std::string head = native_text("\n2026-03-07 09:05:04   except at:\n    file: t.cpp\n    line: ");
  const std::string tail = native_text("\n    build on " + std::string(build_stamp()) + "\n");
  std::array<std::vector<bool>, kThreads> seen;
  for (auto& s : seen) s.assign(kRecords, false);
  std::size_t pos = 0;
  int records = 0;
  while (pos < text.size() && text.compare(pos, head.size(), head) == 0) {
    pos += head.size();
    std::size_t used = 0;
    const int line = std::stoi(text.substr(pos, 12), &used);
    pos += used;
    const int t = line / 1000, i = line % 1000;
    ASSERT_TRUE(t >= 0 && t < kThreads && i < kRecords && !seen[t][i]) << "record " << records;
    seen[t][i] = true;
    const std::string body =
        native_text("\n    func: T::run\n    msg : ") + std::string(kMsgLength, static_cast<char>('A' + t)) + tail;
    ASSERT_EQ(text.compare(pos, body.size(), body), 0) << "record " << records << " torn";
    pos += body.size();
    ++records;
  }
  EXPECT_EQ(records, kThreads * kRecords);
  EXPECT_EQ(text.substr(pos), native_text("\n2026-03-07 09:05:04   exit\n"));
}

#ifdef TESSIC_EXCEPTION_LOG_CHILD
// A real process: the process-wide log beside a copy of the helper installed
// in a folder with spaces, started from another current directory.
class ExceptionLogProcess : public ExceptionLog {
 protected:
  fs::path install(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path exe = folder / "rec host.exe";
    fs::copy_file(TESSIC_EXCEPTION_LOG_CHILD, exe);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  int run(const fs::path& exe, const fs::path& cwd, int records) {
    fs::create_directories(cwd);
#ifdef _WIN32
    const std::string cmd = "cd /d \"" + cwd.string() + "\" && \"" + exe.string() + "\" " + std::to_string(records);
#else
    const std::string cmd = "cd '" + cwd.string() + "' && '" + exe.string() + "' " + std::to_string(records);
#endif
    return std::system(cmd.c_str());
  }
};

TEST_F(ExceptionLogProcess, TwoRecordsThenExitAtUnload) {
  const fs::path folder = dir_ / "Rec Box 2";
  const fs::path exe = install(folder);
  ASSERT_EQ(run(exe, dir_ / "elsewhere", 2), 0);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "vaxo-log"));
  const std::string text = read_all(folder / "vaxo-log" / "rec host.seh");
  const std::string time = "\n####-##-## ##:##:##";
  const std::string stamp = build_stamp();
  const std::string want = time + "   except at:\n    file: *exception_log_child.cpp\n    line: #*"
                                  "\n    func: exception_log_child::main\n    build on " + stamp + "\n" +
                           time + "   except at:\n    file: child.cpp\n    line: 1"
                                  "\n    func: exception_log_child::main\n    msg : again\n    build on " + stamp + "\n" +
                           time + "   exit\n";
  EXPECT_TRUE(glob_match(native_text(want).c_str(), text.c_str())) << text;
  EXPECT_FALSE(glob_match(want.c_str(), (text + time.substr(0, 5) + "   exit\n").c_str()));
}

TEST_F(ExceptionLogProcess, ProcessWithoutRecordsLeavesNoTrace) {
  const fs::path folder = dir_ / "Rec Box";
  const fs::path exe = install(folder);
  ASSERT_EQ(run(exe, dir_ / "elsewhere", 0), 0);
  EXPECT_FALSE(fs::exists(folder / "vaxo-log"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "vaxo-log"));
}
#endif

}  // namespace
}  // namespace tessic
