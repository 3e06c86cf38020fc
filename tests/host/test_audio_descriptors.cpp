// The audio files' descriptors are closed once each. libsndfile closes the
// descriptor of a file it cannot open even when told not to; a second close
// of that number in a program that reads on several threads can close
// another thread's file, which then reads as cut short. Every close() of
// the program goes through the one below, which counts those that find no
// open descriptor.
#include "host/audio/audio_file.h"
#include "host/audio/raw_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<int> g_bad_closes{0};
}

extern "C" int close(int fd) {
  const long rc = ::syscall(SYS_close, fd);
  if (rc != 0 && errno == EBADF) ++g_bad_closes;
  return static_cast<int>(rc);
}

namespace tessic::audio {
namespace {

namespace fs = std::filesystem;

TEST(AudioDescriptors, EachIsClosedOnce) {
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "audio_descriptors";
  fs::create_directories(dir);
  std::ofstream(dir / "notes.wav") << "not audio\n";
  std::ofstream(dir / "headerless.pcm") << "not audio either\n";
  std::ofstream(dir / "odd.sln") << "abc";
  const std::vector<int16_t> tone(800, 1000);
  write_line_wav((dir / "good.wav").string(), tone);

  struct read_case {
    const char* name;
    std::optional<raw_format> raw;
    bool ok;
  };
  const read_case cases[] = {
      {"notes.wav", std::nullopt, false},
      {"headerless.pcm", std::nullopt, false},
      {"odd.sln", std::nullopt, false},
      {"good.wav", std::nullopt, true},
      {"good.wav", raw_format{raw_encoding::s16le, 8000, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_bad_closes = 0;
    bool ok = true;
    try {
      read_input_audio((dir / c.name).string(), c.raw);
    } catch (const audio_error&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(g_bad_closes.load(), 0) << "a descriptor was closed twice";
  }
  g_bad_closes = 0;
  write_line_wav((dir / "again.wav").string(), tone);
  EXPECT_EQ(g_bad_closes.load(), 0);
}

}  // namespace
}  // namespace tessic::audio
