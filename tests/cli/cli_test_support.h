// Running the built tessic-vtool from a test: a scratch folder per test, the
// program's exit status, standard output and standard error, and its JSON lines.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessic::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path test_tmp() {
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  return fs::path(tmp ? tmp : fs::temp_directory_path().string());
}

// The tool reads its DTMF setting from a profile file; the tests use one of
// their own, not the user's.
inline bool use_own_profile() {
  static const bool done = [] {
    const fs::path dir = test_tmp() / "cli";
    fs::create_directories(dir);
    return ::setenv("TESSIC_VAXO_INI", (dir / "tessic_vaxo.ini").c_str(), 1) == 0;
  }();
  return done;
}

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline fs::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = test_tmp() / "cli" / (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments. `input` is a shell fragment for
// standard input: "</dev/null" unless given (such as "cat F |", which makes
// it a pipe); `env` is put before the program as NAME=value words.
inline run_result run(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& env = "") {
  EXPECT_TRUE(use_own_profile());
  static int counter = 0;
  const fs::path err_file = fs::temp_directory_path() / ("tessic-cli-test-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter++) + ".err");
  const bool piped = !input.empty() && input.back() == '|';
  std::string cmd = (piped ? input + " " : std::string()) + env + " " + quoted(TESSIC_VTOOL_PROGRAM);
  for (const auto& a : args) cmd += " " + quoted(a);
  if (!piped) cmd += input.empty() ? " </dev/null" : " " + input;
  cmd += " 2>" + quoted(err_file.string());
  run_result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_text(err_file);
  fs::remove(err_file);
  return r;
}

inline std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_NO_THROW(lines.push_back(json::parse(line))) << line;
  }
  return lines;
}

// synth, with the given options, into dir/name.wav (events beside it).
inline fs::path synth_call(const fs::path& dir, const std::string& name, const std::vector<std::string>& options) {
  const fs::path wav = dir / (name + ".wav");
  std::vector<std::string> args{"synth", "-o", wav.string(), "--datetime", "03141592"};
  args.insert(args.end(), options.begin(), options.end());
  const run_result r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return wav;
}

}  // namespace tessic::testing
