// The platform layer under the exception log: separators and the drive rule,
// the path limit, the running executable, directory test and creation, the
// shared append-mode open, and the local clock.
#include "src/platform/filesystem.h"
#include "src/platform/local_clock.h"

#include "tests/support/platform_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tessic::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TESSIC_TEST_TMP");
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path() / "tessic-test-tmp";
    dir_ = base / "filesystem" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(PathRules, SeparatorDrivesAndLimit) {
  struct Case {
    const char* prefix;
    bool drive;
  };
#ifdef _WIN32
  EXPECT_EQ(path_separator(), '\\');
  EXPECT_EQ(max_path_length(), 259u);
  // Drives and the roots of network shares cannot be created: the directory
  // walk passes over them.
  const Case cases[] = {
      {"C:", true},          {"z:", true},           {"\\", true},
      {"\\\\", true},        {"\\\\server", true},   {"\\\\server\\share", true},
      {"\\\\server\\share\\rec", false},             {"C:\\Rec", false},
      {"C", false},          {"CC:", false},         {"Rec", false},
      {"", false},
  };
#else
  EXPECT_EQ(path_separator(), '/');
  EXPECT_GT(max_path_length(), 100000u);
  const Case cases[] = {{"C:", false}, {"/", false}, {"//server", false}, {"", false}, {"rec", false}};
#endif
  for (const Case& c : cases) EXPECT_EQ(is_drive_prefix(c.prefix), c.drive) << c.prefix;
}

TEST(PathRules, ExecutableIsTheRunningProgram) {
  std::string exe;
  ASSERT_TRUE(executable_path(exe));
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_EQ(fs::path(exe).stem(), "test_filesystem") << exe;
#ifdef _WIN32
  EXPECT_EQ(exe.find('/'), std::string::npos) << exe;
  EXPECT_EQ(exe.substr(1, 2), ":\\") << exe;
#else
  EXPECT_EQ(exe.front(), '/') << exe;
#endif
}

TEST_F(FileSystem, DirectoryTestAndCreation) {
  const std::string d = (dir_ / "made").string();
  EXPECT_FALSE(is_directory(d));
  EXPECT_TRUE(create_directory(d));
  EXPECT_TRUE(is_directory(d));
  EXPECT_FALSE(create_directory(d));  // already there
  EXPECT_FALSE(create_directory((dir_ / "no" / "parent").string()));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(is_directory((dir_ / "plain").string()));
  EXPECT_FALSE(is_directory((dir_ / "missing").string()));
#ifdef _WIN32
  // The find-first-file search takes patterns; a pattern that matches the
  // folder is still no folder name.
  EXPECT_FALSE(is_directory((dir_ / "ma*").string()));
  EXPECT_FALSE(is_directory((dir_ / "mad?").string()));
  // A find-first-file search cannot name a drive's root: this is why the
  // directory walk passes over drive prefixes instead of testing them.
  EXPECT_FALSE(is_directory(dir_.root_name().string() + "\\"));
#endif
}

TEST_F(FileSystem, SharedAppendOpen) {
  const fs::path p = dir_ / "log.seh";
  std::ofstream(p, std::ios::binary) << "old";
  std::FILE* f = open_shared_append(p.string());
  ASSERT_NE(f, nullptr);
  std::fputs("\nfirst", f);
  std::fflush(f);
  // Other writers and readers are not locked out while the file is open.
  std::FILE* g = open_shared_append(p.string());
  ASSERT_NE(g, nullptr);
  std::fputs("\nsecond\n", g);
  std::fclose(g);
  {
    std::ofstream other(p, std::ios::binary | std::ios::app);
    ASSERT_TRUE(other.is_open());
    other << "raw";
  }
  std::ifstream reader(p, std::ios::binary);
  EXPECT_TRUE(reader.is_open());
  reader.close();
  std::fputs("\nthird", f);  // append mode: after everything the others wrote
  std::fclose(f);
  EXPECT_EQ(read_all(p), "old" + testing::native_text("\nfirst\nsecond\n") + "raw" +
                             testing::native_text("\nthird"));
  EXPECT_EQ(open_shared_append((dir_ / "no" / "log.seh").string()), nullptr);
}

TEST(LocalClock, AgreesWithTheCLibrary) {
  const std::time_t before = std::time(nullptr);
  const local_time t = local_now();
  const std::time_t after = std::time(nullptr);
  std::tm parts = {};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;
  const std::time_t read = std::mktime(&parts);
  // Two seconds of slack: the clocks are read at different instants, and an
  // hour of daylight-saving ambiguity would show as 3600.
  EXPECT_GE(read, before - 2);
  EXPECT_LE(read, after + 2);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23 &&
              t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60);
}

}  // namespace
}  // namespace tessic::platform
