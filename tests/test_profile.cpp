// Profile files: the text rules (lookup, integer parsing, edits that keep
// every other byte) and the file layer: on POSIX location, atomic replacement
// and failures giving the default; on Windows the system's profile calls on
// the file in the Windows directory.
#include "src/platform/profile.h"
#include "src/platform/profile_text.h"

#include "tests/support/platform_env.h"
#include "tests/support/child_process.h"
#include "tests/support/profile_sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace tessic::platform {
namespace {

using testing::native_text;
using testing::profile_sandbox;
namespace fs = std::filesystem;

// A missing key gives no value, while a key with nothing after the equals sign gives an empty one.
// Callers depend on that difference when they choose the default.
TEST(ProfileText, FindsValues) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> want;
  };
  // Names match without regard to case or surrounding blanks, also those of the caller. The value
  // starts after the first equals sign, so "k==x" gives "=x". A header without its closing bracket
  // opens no section, and of two equal keys the first wins.
  const Case cases[] = {
      {"[s]\nk=v\n", "s", "k", "v"},
      {"[S]\nK=v\n", "s", "k", "v"},
      {"[s]\nk=v\n", "S", "K", "v"},
      {"  [  s  ]  \n \t k \t =  v w \t\n", "s", "k", "v w"},
      {"[s]\r\nk=v\r\n", "s", "k", "v"},
      {"[s]\nk=v", "s", "k", "v"},
      {"[s]\nk=\n", "s", "k", ""},
      {"[s]\nk==x\n", "s", "k", "=x"},
      {"[s] trailing text\nk=v\n", "s", "k", "v"},
      {"k=v\n[s]\n", "s", "k", std::nullopt},     // before any section
      {"[t]\nk=v\n[s]\n", "s", "k", std::nullopt},  // other section
      {"[s]\n;k=v\n#k=w\n", "s", "k", std::nullopt},
      {"[s]\nkk=v\n", "s", "k", std::nullopt},
      {"[s\nk=v\n", "s", "k", std::nullopt},  // no section header
      {"[s]\nk=1\nk=2\n[s]\nk=3\n", "s", "k", "1"},
      {"[t]\n[s]\nj=0\n[u]\nk=9\n", "s", "k", std::nullopt},
      {"[s]\nk=v\n", " s ", " k ", "v"},
      {"", "s", "k", std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString escapes line breaks, which keeps the failing text on one line of the trace.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const auto got = profile_find_value(c.text, c.section, c.key);
    // The result is copied into a std::string so that both sides of the comparison have the same
    // optional type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
  }
}

TEST(ProfileText, ParsesLeadingDecimalDigits) {
  struct Case {
    const char* value;
    int32_t want;
  };
  // Parsing stops at the first character that is not a digit, so "1e5" gives 1 and "0x10" gives 0.
  // One matching pair of quotes is taken off first, while a lone quote leaves no leading digit and
  // gives 0. Numbers out of range saturate at the int32 limits. The lowest limit is written as
  // -2147483647 - 1 because 2147483648 does not fit in an int before the minus is applied.
  const Case cases[] = {
      {"2500", 2500},        {"  2500  ", 2500},   {"+12", 12},          {"-12", -12},
      {"12abc", 12},         {"3000 ; note", 3000}, {"1e5", 1},          {"0x10", 0},
      {"abc", 0},            {"", 0},               {"-", 0},            {"- 5", 0},
      {"\"4000\"", 4000},    {"'4000'", 4000},      {"\"4000", 0},       {"007", 7},
      {"2147483647", 2147483647},   {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1}, {"-99999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_parse_int(c.value), c.want) << c.value;
}

// The default stands for a missing or empty value only. Text without digits, as in "k=x", is a
// value and reads as 0, not as the default.
TEST(ProfileText, IntegerOrDefault) {
  EXPECT_EQ(profile_text_get_int("[s]\nk=5\n", "s", "k", -1), 5);
  EXPECT_EQ(profile_text_get_int("[s]\nk=x\n", "s", "k", -1), 0);
  EXPECT_EQ(profile_text_get_int("[s]\nk=\n", "s", "k", -1), -1);
  EXPECT_EQ(profile_text_get_int("[s]\nj=5\n", "s", "k", -1), -1);
  EXPECT_EQ(profile_text_get_int("", "s", "k", 77), 77);
}

TEST(ProfileText, EditsKeepEveryOtherByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  // A replacement changes the value alone and keeps the key's spelling and the blanks around it. A
  // new key goes below the last key of the first matching section, ahead of blank lines and
  // comments that follow, or right below the header if the section has no key. New lines take the
  // line ending of the text, and a last line without an ending gets one first. After a lone CR the
  // added LF completes a CR LF pair.
  const Case cases[] = {
      {"new file", "", "[s]\nk=v\n"},
      {"replace in place", "; head\n[s]\n  K  =  old value  \nj=2\n", "; head\n[s]\n  K  =  v  \nj=2\n"},
      {"replace empty value", "[s]\nk=\n", "[s]\nk=v\n"},
      {"replace empty spaced value", "[s]\nk=   \r\n", "[s]\nk=   v\r\n"},
      {"replace first of two", "[s]\nk=1\nk=2\n", "[s]\nk=v\nk=2\n"},
      {"replace, crlf", "[s]\r\nk=1\r\n", "[s]\r\nk=v\r\n"},
      {"replace without final newline", "[s]\nk=1", "[s]\nk=v"},
      {"add after last key", "[s]\na=1\n; c\nb=2\n\n; next\n[t]\nk=9\n",
       "[s]\na=1\n; c\nb=2\nk=v\n\n; next\n[t]\nk=9\n"},
      {"add to empty section", "[s]\n\n[t]\n", "[s]\nk=v\n\n[t]\n"},
      {"add to section at end without newline", "[s]", "[s]\nk=v\n"},
      {"add after last key without newline", "[s]\na=1", "[s]\na=1\nk=v\n"},
      {"add after last key ending in a lone cr", "[s]\na=1\r", "[s]\na=1\r\nk=v\n"},
      {"add, crlf", "[S]\r\na=1\r\n", "[S]\r\na=1\r\nk=v\r\n"},
      {"add to first of two sections", "[s]\na=1\n[s]\nb=2\n", "[s]\na=1\nk=v\n[s]\nb=2\n"},
      {"new section", "[t]\nx=1\n", "[t]\nx=1\n[s]\nk=v\n"},
      {"new section, no final newline", "[t]\nx=1", "[t]\nx=1\n[s]\nk=v\n"},
      {"new section, crlf", "[t]\r\nx=1\r\n", "[t]\r\nx=1\r\n[s]\r\nk=v\r\n"},
      {"comment only", "; just a comment\n", "; just a comment\n[s]\nk=v\n"},
      {"commented key is not the key", "[s]\n;k=1\n", "[s]\nk=v\n;k=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = profile_text_set(c.text, "s", "k", "v");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    // The edited text must also read back through the lookup, so that writer and reader agree on
    // where the key is.
    EXPECT_EQ(profile_find_value(*got, "s", "k"), std::optional<std::string_view>("v"));
  }
}

TEST(ProfileText, RejectsNamesThatCannotBeStored) {
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  };
  // Each of these would read back as something else: "v\nx=1" would add a second key x, "k=" would
  // move the split between key and value, and ";k" would become a comment. The last value is built
  // with an explicit length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"", "k", "v"},    {"  ", "k", "v"},   {"s", "", "v"},    {"s]", "k", "v"}, {"s", "k=", "v"},
      {"s\n", "k", "v"}, {"s", "k\rx", "v"}, {"s", "k", "v\nx=1"}, {"s", "k", std::string("v\0w", 3)},
      {"s", ";k", "v"},  {"s", "#k", "v"},  {"s", "[k", "v"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(profile_text_set("[s]\nk=1\n", c.section, c.key, c.value)) << ::testing::PrintToString(std::string(c.section) + " / " + c.key + " / " + c.value);
}

// The generator has a fixed seed, so each run tests the same texts and a failure can be repeated.
TEST(ProfileText, RandomTextsKeepTheirLines) {
  // Texts from an alphabet rich in the syntax characters: after setting a
  // key, reading gives the value, setting it again changes nothing, and every
  // other key of the text keeps its value.
  std::mt19937 rng(12345);
  // Both cases of s and k are present, so random texts often contain the section and key being
  // set, in either spelling.
  const std::string alphabet = "[]=;#\r\n\t sSkK1a";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(::testing::PrintToString(text));
    // Even a text with broken headers or stray line ends must accept the edit. Only unusable names
    // or values are refused, and these are valid.
    const auto once = profile_text_set(text, "s", "k", "42");
    ASSERT_TRUE(once);
    EXPECT_EQ(profile_text_get_int(*once, "s", "k", -1), 42);
    // The second call finds the key with the value it wants, so the text must come back byte for
    // byte, with no second line added.
    EXPECT_EQ(profile_text_set(*once, "s", "k", "42"), once);
    // "S" is the edited section under its other case, so this looks at a neighbour of the key. The
    // next check looks at the same key in a different section.
    EXPECT_EQ(profile_find_value(*once, "S", "a"), profile_find_value(text, "S", "a"));
    EXPECT_EQ(profile_find_value(*once, "a", "k"), profile_find_value(text, "a", "k"));
    // Outside a common prefix and suffix the edit dropped at most the old
    // value, never a line break.
    std::size_t pre = 0;
    while (pre < text.size() && pre < once->size() && text[pre] == (*once)[pre]) ++pre;
    // The suffix is limited to what the prefix has left, otherwise the two could overlap and the
    // length taken below would wrap around. For "[s]\nk=1\n" set to 42, pre is 6 and post is 1, so
    // the removed part is "1".
    std::size_t post = 0;
    while (post < text.size() - pre && post < once->size() - pre &&
           text[text.size() - 1 - post] == (*once)[once->size() - 1 - post])
      ++post;
    const std::string removed = text.substr(pre, text.size() - pre - post);
    EXPECT_EQ(removed.find('\n'), std::string::npos) << "a line break was lost";
  }
}

// --- Files -------------------------------------------------------------------

class ProfileFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files and settings made by one test go
  // through a sandbox object of its own.
  profile_sandbox sandbox;
  // A bare name without a folder, so the profile layer has to choose the location. The tests
  // expect that to be sandbox.ini() unless they change the environment.
  static constexpr const char* kName = "tessic_vaxo.ini";
};

// The read comes first, because it has to show that looking up a value does not create the file.
TEST_F(ProfileFile, MissingFileGivesDefaultAndWriteCreatesIt) {
  EXPECT_EQ(profile_get_int("device", "dtmf_thr_rowrel", -1, kName), -1);
  EXPECT_FALSE(fs::exists(sandbox.ini()));
  EXPECT_TRUE(profile_write_string("device", "dtmf_thr_rowrel", "2500", kName));
  // native_text allows for the platform's line ending, as the file is compared byte for byte.
  EXPECT_EQ(profile_sandbox::read(sandbox.ini()), native_text("[device]\ndtmf_thr_rowrel=2500\n"));
  EXPECT_EQ(profile_get_int("DEVICE", "DTMF_THR_ROWREL", -1, kName), 2500);
}

// A name with a folder in it must bypass the search for a location, which is why the sandbox's
// usual file must not appear.
TEST_F(ProfileFile, FileNameWithFolderIsUsedAsItStands) {
  const std::string other = (sandbox.dir() / "elsewhere.ini").string();
  EXPECT_TRUE(profile_write_string("a", "b", "7", other.c_str()));
  EXPECT_EQ(profile_get_int("a", "b", -1, other.c_str()), 7);
  EXPECT_FALSE(fs::exists(sandbox.ini()));
}

// Reads answer a null or empty argument with the caller's default, and writes answer with false. A
// null value matters most on Windows, where the system's own call would take it as a request to
// delete the key.
TEST_F(ProfileFile, NullArgumentsAreRefused) {
  EXPECT_EQ(profile_get_int(nullptr, "k", 5, kName), 5);
  EXPECT_EQ(profile_get_int("s", nullptr, 5, kName), 5);
  EXPECT_EQ(profile_get_int("s", "k", 5, nullptr), 5);
  EXPECT_EQ(profile_get_int("s", "k", 5, ""), 5);
  EXPECT_FALSE(profile_write_string(nullptr, "k", "v", kName));
  EXPECT_FALSE(profile_write_string("s", "k", nullptr, kName));
  EXPECT_FALSE(profile_write_string("s", "k", "v", nullptr));
  EXPECT_FALSE(profile_write_string("s", "k", "v", ""));
  EXPECT_FALSE(fs::exists(sandbox.ini()));
}

#ifndef _WIN32

TEST_F(ProfileFile, WriteReplacesTheFileAndLeavesNoTemporary) {
  // The text mixes spacing styles, uses CR LF and has no final line ending, so a writer that
  // normalizes anything would change more than the one value.
  const std::string before = "; settings\r\n[device]\r\nother = 1\r\ndtmf_thr_rowrel=999\r\n\r\n[x]\r\ny=2";
  profile_sandbox::write(sandbox.ini(), before);
  ::chmod(sandbox.ini().c_str(), 0640);
  // The inode number tells a replaced file from a rewritten one. The new file exists beside the
  // old one until the rename, so the two cannot share a number.
  struct stat st_before {};
  ASSERT_EQ(::stat(sandbox.ini().c_str(), &st_before), 0);
  EXPECT_TRUE(profile_write_string("device", "dtmf_thr_rowrel", "2500", kName));
  EXPECT_EQ(profile_sandbox::read(sandbox.ini()),
            "; settings\r\n[device]\r\nother = 1\r\ndtmf_thr_rowrel=2500\r\n\r\n[x]\r\ny=2");
  struct stat st_after {};
  ASSERT_EQ(::stat(sandbox.ini().c_str(), &st_after), 0);
  // A new file took the old one's place (rename), with the old permissions.
  EXPECT_NE(st_after.st_ino, st_before.st_ino);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st_after.st_mode & 07777, 0640u);
  // The folder held only the profile, so a second entry would be a temporary file left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(sandbox.dir())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Renaming a new file over the link's own name would turn the link into a plain file and leave the
// real one unchanged. The write therefore has to land on the target.
TEST_F(ProfileFile, SymbolicLinkStaysALink) {
  const fs::path real = sandbox.dir() / "real.ini";
  profile_sandbox::write(real, "[device]\ndtmf_thr_rowrel=999\n");
  fs::create_symlink(real, sandbox.ini());
  EXPECT_TRUE(profile_write_string("device", "dtmf_thr_rowrel", "2500", kName));
  EXPECT_TRUE(fs::is_symlink(sandbox.ini()));
  EXPECT_EQ(profile_sandbox::read(real), "[device]\ndtmf_thr_rowrel=2500\n");
}

// Hostile profile paths: what a user, or another user, may have put at the
// profile's name. Each row gives what the read returns, whether the write
// succeeds, and what the files look like afterwards. Rows that change owners
// need root and are skipped otherwise.
TEST_F(ProfileFile, HostilePaths) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 54321;  // a user that is not this process
  const std::string theirs = "root:x:0:0:root:/root:/bin/bash\n";
  // Each row gets a folder of its own. The callbacks receive the profile's path and that folder,
  // and they return void because the ASSERT macros need that.
  struct path_case {
    const char* label;
    bool needs_root;
    std::function<void(const fs::path& at, const fs::path& dir)> setup;
    int32_t read;  // what profile_get_int returns (-1: the default)
    bool written;
    std::function<void(const fs::path& at, const fs::path& dir)> check;
  };
  // The returned check runs long after this call has ended, so it holds its own copies of the name
  // pointer and the text.
  const auto file_is = [](const char* name, std::string text) {
    return [name, text](const fs::path&, const fs::path& dir) { EXPECT_EQ(profile_sandbox::read(dir / name), text); };
  };
  // A FIFO without a writer blocks a plain open for reading, which is the case the time limit
  // below is for. The refused rows expect the default and a failed write, and most of them also
  // check that nothing behind the path was changed or created.
  const path_case cases[] = {
      {"FIFO", false, [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, -1, false,
       [](const fs::path& at, const fs::path&) { EXPECT_TRUE(fs::is_fifo(at)); }},
      {"link to a character device", false,
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/null", at); }, -1, false, nullptr},
      {"link that leads nowhere", false,
       [](const fs::path& at, const fs::path& dir) { fs::create_symlink(dir / "nowhere.ini", at); }, -1, false,
       [](const fs::path&, const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "nowhere.ini")); }},
      {"link of this user to a file of this user", false,
       [](const fs::path& at, const fs::path& dir) {
         profile_sandbox::write(dir / "mine.ini", "[s]\nk=3\n");
         fs::create_symlink(dir / "mine.ini", at);
       },
       3, true,
       [](const fs::path& at, const fs::path& dir) {
         // The link has to survive and its target has to carry the new value: a user's link to a
         // file of the same user is followed.
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_EQ(profile_sandbox::read(dir / "mine.ini"), "[s]\nk=1\n");
       }},
      {"link another user planted to a file of root", true,
       [&](const fs::path& at, const fs::path& dir) {
         profile_sandbox::write(dir / "passwd", theirs);
         ::chmod((dir / "passwd").c_str(), 0644);
         fs::create_symlink(dir / "passwd", at);
         // lchown changes the owner of the link itself, where chown would follow it and give away
         // the target.
         ASSERT_EQ(::lchown(at.c_str(), kOther, kOther), 0);
       },
       -1, false, file_is("passwd", theirs)},
      {"chain of links, one of another user", true,
       [&](const fs::path& at, const fs::path& dir) {
         profile_sandbox::write(dir / "passwd", theirs);
         // The first link belongs to this process and only the middle one to the other user, so
         // testing the owner of the first link alone would not be enough.
         fs::create_symlink(dir / "passwd", dir / "hop");
         ASSERT_EQ(::lchown((dir / "hop").c_str(), kOther, kOther), 0);
         fs::create_symlink(dir / "hop", at);
       },
       -1, false, file_is("passwd", theirs)},
      {"file of another user, group and mode kept", true,
       [&](const fs::path& at, const fs::path&) {
         profile_sandbox::write(at, "[s]\nk=9\n");
         // The group id differs from the user id by one, so mixing up the two when the owner is
         // restored would show.
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther + 1), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0640), 0);
       },
       9, true,
       [&](const fs::path& at, const fs::path&) {
         struct stat st {};
         ASSERT_EQ(::stat(at.c_str(), &st), 0);
         // A replacement made by root starts out as root's file. Owner, group and mode must be
         // carried over, or the user would lose access to the profile.
         EXPECT_EQ(st.st_uid, kOther);
         EXPECT_EQ(st.st_gid, kOther + 1);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(profile_sandbox::read(at), "[s]\nk=1\n");
       }},
      {"hard-linked file rewritten in place", false,
       [](const fs::path& at, const fs::path& dir) {
         profile_sandbox::write(at, "[s]\nk=9\n[other]\nx=1\n");
         // With a second name on the same file, a rename would detach this name and leave the old
         // content under the other one. The write has to go into the existing file.
         fs::create_hard_link(at, dir / "second-name.ini");
       },
       9, true,
       [](const fs::path& at, const fs::path& dir) {
         EXPECT_TRUE(fs::equivalent(at, dir / "second-name.ini"));
         EXPECT_EQ(fs::hard_link_count(at), 2u);
         EXPECT_EQ(profile_sandbox::read(dir / "second-name.ini"), "[s]\nk=1\n[other]\nx=1\n");
       }},
      {"hard-linked file, shorter afterwards", false,
       [](const fs::path& at, const fs::path& dir) {
         // The file shrinks from 16 to 8 bytes. Without cutting it to the new length, the end of
         // the old text would remain after the new one.
         profile_sandbox::write(at, "[s]\nk=123456789\n");
         fs::create_hard_link(at, dir / "second-name.ini");
       },
       123456789, true, file_is("second-name.ini", "[s]\nk=1\n")},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !root) {
      // GTEST_SKIP would leave the whole test, so a row that needs root is reported by hand and
      // the loop goes on.
      std::printf("[  SKIPPED ] %s: changing owners needs root\n", c.label);
      continue;
    }
    // The loop variable is a reference into the array, so the pointer difference is the row's
    // index and names its folder.
    const fs::path dir = sandbox.dir() / ("case-" + std::to_string(&c - cases));
    fs::create_directories(dir);
    const fs::path at = dir / kName;
    ::setenv("TESSIC_VAXO_INI", at.c_str(), 1);
    // The setup runs in this process, the two calls below in children that see the same files. The
    // read must come before the write, which changes the value the read expects.
    c.setup(at, dir);
    // In a child with a time limit: an open that blocks fails the row.
    EXPECT_TRUE(tessic::testing::child_succeeds_within(std::chrono::seconds(10), [&] {
      return profile_get_int("s", "k", -1, kName) == c.read;
    })) << "read blocked or did not give " << c.read;
    EXPECT_TRUE(tessic::testing::child_succeeds_within(std::chrono::seconds(10), [&] {
      return profile_write_string("s", "k", "1", kName) == c.written;
    })) << "write blocked or did not " << (c.written ? "succeed" : "fail");
    // A row without a check holds an empty function, and calling that would throw.
    if (c.check) c.check(at, dir);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
  }
}

// Extended attributes (ACLs, labels, user attributes) go with the file when
// it is replaced.
TEST_F(ProfileFile, ReplacementKeepsExtendedAttributes) {
  profile_sandbox::write(sandbox.ini(), "[s]\nk=9\n");
  // The length 4 leaves out the terminating NUL, so reading the attribute back must also give 4.
  if (::setxattr(sandbox.ini().c_str(), "user.tessic_test", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on this file system: " << std::strerror(errno);
  struct stat before {};
  ASSERT_EQ(::stat(sandbox.ini().c_str(), &before), 0);
  EXPECT_TRUE(profile_write_string("s", "k", "1", kName));
  struct stat after {};
  ASSERT_EQ(::stat(sandbox.ini().c_str(), &after), 0);
  // An attribute on a file that was merely rewritten would survive anyway. The new inode shows
  // that the attribute was really copied.
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  char value[16] = {};
  ASSERT_EQ(::getxattr(sandbox.ini().c_str(), "user.tessic_test", value, sizeof value), 4) << std::strerror(errno);
  EXPECT_EQ(std::string(value, 4), "kept");
}

// The link-to-a-system-file case as it was reported, against the real
// /etc/passwd path in a private mount namespace where /etc is a tmpfs of the
// test's own: nothing of the machine's /etc is touched.
TEST_F(ProfileFile, PlantedLinkToTheSystemPasswordFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the link must belong to another user than root: needs root";
  const fs::path link = sandbox.dir() / kName;
  const bool ran = tessic::testing::child_succeeds_within(std::chrono::seconds(10), [&] {
    // The order matters: first a mount namespace of its own, then private propagation for all
    // mounts, and only then the tmpfs. Without the second step the new mount could spread to the
    // machine's own namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/etc", "tmpfs", 0, "size=64k") != 0)
      std::_Exit(77);
    // From here on /etc is the empty tmpfs, so this creates a new file there. It must stay behind
    // the mounts above.
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    profile_sandbox::write("/etc/passwd", passwd);
    // The target belongs to root and the link to another user, which is the combination the
    // profile layer has to refuse.
    if (::chown("/etc/passwd", 0, 0) != 0 || ::symlink("/etc/passwd", link.c_str()) != 0 ||
        ::lchown(link.c_str(), 54321, 54321) != 0)
      return false;
    ::setenv("TESSIC_VAXO_INI", link.c_str(), 1);
    struct stat before {};
    ::stat("/etc/passwd", &before);
    // Both directions are tried: the read must give the default and the write must fail.
    const bool refused = profile_get_int("device", "dtmf_thr_rowrel", -1, kName) == -1 &&
                         !profile_write_string("device", "dtmf_thr_rowrel", "2500", kName);
    struct stat after {};
    ::stat("/etc/passwd", &after);
    // Equal content alone would not rule out a replacement with the same text, so inode and owner
    // are compared as well.
    return refused && profile_sandbox::read("/etc/passwd") == passwd && after.st_ino == before.st_ino &&
           after.st_gid == 0 && after.st_uid == 0;
  });
  // The child ends with 77 where it may not mount: tell that apart.
  if (!ran) {
    // The first child reports only failure, whatever the cause. A second child repeats just the
    // mounts: if they fail too the test is skipped, otherwise the failure came from the profile
    // calls.
    const bool can_mount = tessic::testing::child_succeeds_within(std::chrono::seconds(10), [] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("tmpfs", "/etc", "tmpfs", 0, "size=64k") == 0;
    });
    if (!can_mount) GTEST_SKIP() << "cannot mount a tmpfs on /etc in a private mount namespace here";
  }
  EXPECT_TRUE(ran) << "the profile read or wrote /etc/passwd through another user's link";
}

TEST_F(ProfileFile, ConfigFolderLocation) {
  // Without TESSIC_VAXO_INI a bare name lives in $XDG_CONFIG_HOME, else in
  // $HOME/.config; the folder is created on a write.
  ::unsetenv("TESSIC_VAXO_INI");
  // Two levels are missing, so the write has to create the whole path and not just the last
  // folder.
  const fs::path xdg = sandbox.dir() / "xdg" / "deeper";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), -1);
  // Looking up a value must not leave an empty configuration folder behind.
  EXPECT_FALSE(fs::exists(xdg));
  EXPECT_TRUE(profile_write_string("s", "k", "1", kName));
  EXPECT_EQ(profile_sandbox::read(xdg / kName), "[s]\nk=1\n");
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), 1);

  // An empty TESSIC_VAXO_INI counts as unset.
  ::setenv("TESSIC_VAXO_INI", "", 1);
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), 1);
  ::unsetenv("TESSIC_VAXO_INI");

  // A relative XDG_CONFIG_HOME is ignored.
  for (const char* value : {"relative/dir", ""}) {
    ::setenv("XDG_CONFIG_HOME", value, 1);
    // This relies on HOME pointing to this folder of the sandbox. Both unusable values, the
    // relative one and the empty one, must lead here.
    const fs::path home = sandbox.dir() / "home";
    EXPECT_TRUE(profile_write_string("s", "k", "2", kName));
    EXPECT_EQ(profile_sandbox::read(home / ".config" / kName), "[s]\nk=2\n");
    // A relative path would be resolved against the working directory, so this looks for a stray
    // folder there.
    EXPECT_FALSE(fs::exists(fs::path("relative")));
  }

  // Neither variable usable: nothing to read or write.
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "not/absolute", 1);
  // With no location to use, the read falls back to the default and the write reports failure
  // instead of choosing some other folder.
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), -1);
  EXPECT_FALSE(profile_write_string("s", "k", "3", kName));
}

TEST_F(ProfileFile, UnusableFilesGiveTheDefault) {
  struct Case {
    const char* what;
    fs::path path;
  };
  profile_sandbox::write(sandbox.dir() / "plain", "x");
  fs::create_directories(sandbox.dir() / "a_folder");
  // The value k=5 at the start is valid, so getting the default shows that the size was the
  // reason. The filler is one long comment line of 2 MiB.
  profile_sandbox::write(sandbox.dir() / "huge.ini", "[s]\nk=5\n" + std::string(2u << 20, ';'));
  const Case cases[] = {
      {"missing folder", sandbox.dir() / "missing" / kName},
      {"folder in place of the file", sandbox.dir() / "a_folder"},
      {"path through a file", sandbox.dir() / "plain" / kName},
      {"oversized file", sandbox.dir() / "huge.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("TESSIC_VAXO_INI", c.path.c_str(), 1);
    EXPECT_EQ(profile_get_int("s", "k", -1, kName), -1);
    // A file that cannot be read in full must not be written either, as its other content would be
    // lost.
    EXPECT_FALSE(profile_write_string("s", "k", "1", kName));
  }
  // Missing folders are created for the configuration folder only, not for a path given in
  // TESSIC_VAXO_INI.
  EXPECT_FALSE(fs::exists(sandbox.dir() / "missing"));
  EXPECT_TRUE(fs::is_directory(sandbox.dir() / "a_folder"));
  // The 8 bytes are "[s]\nk=5\n". An unchanged size shows that the refused write did not cut the
  // file.
  EXPECT_EQ(fs::file_size(sandbox.dir() / "huge.ini"), 8u + (2u << 20));
}

// Mode 0200 allows the owner to write but not to read. Treating the unreadable file as empty would
// replace it and lose the key "keep".
TEST_F(ProfileFile, UnreadableFileIsNeitherReadNorReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  profile_sandbox::write(sandbox.ini(), "[device]\ndtmf_thr_rowrel=4000\nkeep=1\n");
  ::chmod(sandbox.ini().c_str(), 0200);
  EXPECT_EQ(profile_get_int("device", "dtmf_thr_rowrel", -1, kName), -1);
  EXPECT_FALSE(profile_write_string("device", "dtmf_thr_rowrel", "2500", kName));
  ::chmod(sandbox.ini().c_str(), 0600);
  EXPECT_EQ(profile_sandbox::read(sandbox.ini()), "[device]\ndtmf_thr_rowrel=4000\nkeep=1\n");
}

// Mode 0500 allows opening files in the folder but not creating any, so no replacement can be put
// beside the old file. Reading still works, and must show the old value.
TEST_F(ProfileFile, ReadOnlyFolderIsNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  const fs::path folder = sandbox.dir() / "ro";
  fs::create_directories(folder);
  profile_sandbox::write(folder / kName, "[s]\nk=1\n");
  ::chmod(folder.c_str(), 0500);
  ::setenv("TESSIC_VAXO_INI", (folder / kName).c_str(), 1);
  EXPECT_FALSE(profile_write_string("s", "k", "2", kName));
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), 1);
  ::chmod(folder.c_str(), 0700);
}

#else

// The system call puts a bare name in the Windows directory, so nothing may appear in the working
// directory.
TEST_F(ProfileFile, BareNameIsTheFileInTheWindowsDirectory) {
  EXPECT_TRUE(profile_write_string("s", "k", "1", kName));
  EXPECT_TRUE(fs::is_regular_file(testing::windows_profile(kName)));
  EXPECT_FALSE(fs::exists(fs::current_path() / kName));
  EXPECT_EQ(profile_get_int("s", "k", -1, kName), 1);
}

// GetPrivateProfileIntA reads values as the portable text rules do. Not
// compared: values beyond the int32 range (the system wraps them, the text
// rules saturate) and a "0x" prefix (the system may read it as hexadecimal).
TEST_F(ProfileFile, SystemReaderAgreesWithTheTextRules) {
  // Each value goes through both readers. The empty one must make both return the default, and the
  // ones without leading digits must make both return 0.
  const char* values[] = {"2500", "  2500  ", "+12", "-12", "12abc", "3000 ; note", "1e5", "abc", "-",
                          "- 5",  "\"4000\"", "'4000'", "\"4000", "007", "2147483647", "-2147483648", ""};
  for (const char* v : values) {
    // The text is written and also handed to the portable reader as it is, so both work on the
    // same bytes. The key "other" ahead of it makes them pass over a line first.
    const std::string text = std::string("[device]\r\nother=1\r\ndtmf_thr_rowrel=") + v + "\r\n";
    profile_sandbox::write(sandbox.ini(), text);
    EXPECT_EQ(profile_get_int("device", "dtmf_thr_rowrel", -1, kName),
              profile_text_get_int(text, "device", "dtmf_thr_rowrel", -1))
        << "value \"" << v << "\"";
  }
  // Blanks around the header, key and value, and a different case, are the looser forms that the
  // text rules accept as well.
  profile_sandbox::write(sandbox.ini(), "  [ DEVICE ]  \r\n\tDTMF_Thr_RowRel\t=\t4000  \r\n");
  EXPECT_EQ(profile_get_int("device", "dtmf_thr_rowrel", -1, kName), 4000);
}

TEST_F(ProfileFile, WriteKeepsTheOtherKeys) {
  // The key sits between neighbours in its own section and in the sections before and after, so
  // damage on either side would show in the reads below.
  profile_sandbox::write(sandbox.ini(), "[a]\r\nk=1\r\n[device]\r\nmode=3\r\ndtmf_thr_rowrel=999\r\n[b]\r\nx=4\r\n");
  EXPECT_TRUE(profile_write_string("device", "dtmf_thr_rowrel", "2500", kName));
  // This section does not exist yet, so the call also has to add one without disturbing the rest.
  EXPECT_TRUE(profile_write_string("new", "n", "5", kName));
  EXPECT_EQ(profile_get_int("device", "dtmf_thr_rowrel", -1, kName), 2500);
  EXPECT_EQ(profile_get_int("a", "k", -1, kName), 1);
  EXPECT_EQ(profile_get_int("device", "mode", -1, kName), 3);
  EXPECT_EQ(profile_get_int("b", "x", -1, kName), 4);
  EXPECT_EQ(profile_get_int("new", "n", -1, kName), 5);
  // The system writes text lines: CR LF ends, no bare line feed.
  const std::string text = profile_sandbox::read(sandbox.ini()).value_or("");
  // Index 0 is tested before i - 1 is used, so a line feed at the very start counts as bare and
  // does not read ahead of the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
}

TEST_F(ProfileFile, UnusableFilesGiveTheDefault) {
  profile_sandbox::write(sandbox.dir() / "plain", "x");
  fs::create_directories(sandbox.dir() / "a_folder");
  // The full path is passed as the file name here, since a name with a folder is used as it
  // stands.
  const fs::path paths[] = {
      sandbox.dir() / "missing" / kName,  // missing folder
      sandbox.dir() / "a_folder",         // folder in place of the file
      sandbox.dir() / "plain" / kName,    // path through a file
  };
  for (const fs::path& p : paths) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(profile_get_int("s", "k", -1, p.string().c_str()), -1);
    EXPECT_FALSE(profile_write_string("s", "k", "1", p.string().c_str()));
  }
  // The failed write must not have created the folder on the way, and the two checks below show
  // that the existing entries are still what they were.
  EXPECT_FALSE(fs::exists(sandbox.dir() / "missing"));
  EXPECT_TRUE(fs::is_directory(sandbox.dir() / "a_folder"));
  EXPECT_EQ(profile_sandbox::read(sandbox.dir() / "plain"), "x");
}

#endif

}  // namespace
}  // namespace tessic::platform
