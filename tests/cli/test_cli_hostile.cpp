// tessic-vtool against hostile but fair use, as tables per layer: what it is
// given (inputs, options) and where it writes (output names, full disks).
// Each row states the exit status, a message and the files left behind. A
// row that needs a mount of its own (a small tmpfs for a full disk) runs in
// a private mount namespace and is skipped, with the reason, where the
// machine allows neither.
#include "host/audio/audio_file.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The initializer runs for its side effect: it puts TESSIC_VAXO_INI into this process's
// environment, which the programs started through fork and execvp inherit. The value itself only
// says whether setenv worked, and run_argv expects it to be true before it starts anything.
const bool kOwnProfile = [] {
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "cli-hostile";
  // Makes the folder, not the ini file: the variable names a path that can be written, and whether
  // a file appears there is up to the program.
  fs::create_directories(dir);
  // The last argument, 1, replaces a value inherited from the shell, so the results do not depend
  // on who runs the tests.
  return ::setenv("TESSIC_VAXO_INI", (dir / "tessic_vaxo.ini").c_str(), 1) == 0;
}();

// A folder named after the running test, emptied on entry and not on exit, so what a failed test
// left can still be looked at. Call it once per test and only from inside one: a second call
// deletes the first call's files, and outside a test there is no current test info to read the
// name from.
fs::path scratch_dir() {
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "cli-hostile" /
                 (std::string(info->test_suite_name()) + "." + info->name());
  // Leftovers of an earlier run would break the setup: mkfifo fails on a name that exists, and
  // copy_file throws when its target is there.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // TESSIC_TEST_TMP may be relative. The symbolic link rows need an absolute path, because a
  // relative link target is resolved from the link's own folder and not from the working
  // directory.
  return fs::absolute(dir);
}

// The bytes as they are, without any newline translation. A file that cannot be opened gives an
// empty string, the same as an empty file, so a test that has to tell the two apart must check for
// existence itself.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct run_result {
  // Also -1 when the program was ended by a signal of its own accord; a real exit status lies
  // between 0 and 255, so the two never mix.
  int status = -1;  // exit status; -1 when killed for taking too long
  // Stays empty when the caller sent standard output to a path of its own.
  std::string out;
  std::string err;
};

// In a child: becomes argv[0] (looked up in PATH), with the arguments.
[[noreturn]] void exec_argv(std::vector<std::string> argv) {
  // These pointers lead into the strings of argv, which is this function's own copy, so argv must
  // not be changed once they are taken.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  // execvp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // Reached only when execvp failed, for instance because the program is not in PATH. _Exit leaves
  // out the exit handlers and the buffered output that the child inherited from the test process,
  // which would otherwise run or be printed twice.
  std::_Exit(126);
}

// Runs argv (the program unless the first word is given) with standard input
// from /dev/null and standard output into a file, or into stdout_path when
// given; killed after 20 s, so that a call that blocks fails its row.
run_result run_argv(std::vector<std::string> argv, const std::string& stdout_path = "",
                    const std::string& stdin_path = "/dev/null") {
  EXPECT_TRUE(kOwnProfile);
  // Process id and counter together keep the capture files of successive calls apart, and those of
  // test processes running side by side.
  static int counter = 0;
  const fs::path base = fs::temp_directory_path() / ("tessic-hostile-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter++));
  // The capture files lie in the system's temporary folder and not in the test's scratch folder,
  // because Inputs compares the scratch folder's listing before and after each call.
  const std::string out_file = stdout_path.empty() ? base.string() + ".out" : stdout_path;
  const std::string err_file = base.string() + ".err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(stdin_path.c_str(), O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 125 is kept apart from the 126 of exec_argv: here a redirection could not be opened, there
    // the program could not be started. Rows expect 0, 1 or 2, so both fail them.
    if (in < 0 || out < 0 || err < 0) std::_Exit(125);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    exec_argv(argv);
  }
  run_result r;
  // The steady clock, so that setting the system time during a run neither shortens nor stretches
  // the limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int st = 0;
  // With WNOHANG, waitpid returns 0 as long as the child runs; the loop asks again every 5 ms and
  // keeps the time limit in its own hands.
  while (::waitpid(child, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &st, 0);
      ADD_FAILURE() << "still running after 20 s: killed";
      // Overwrites the status of the SIGKILL with a mark that the line after the loop turns into
      // -1.
      st = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // WEXITSTATUS means something only after a normal exit, so a signalled child is sorted out
  // first. On Linux an exit with 2 arrives as the raw value 512 and comes out as 2, while a death
  // by SIGKILL arrives as 9 and comes out as -1.
  r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Only a capture file of this function is read and removed. A path from the caller may be a
  // device: /dev/full, read back, would deliver zero bytes without end.
  if (stdout_path.empty()) {
    r.out = read_text(out_file);
    fs::remove(out_file);
  }
  // Standard error is captured in each case, also when standard output goes elsewhere, since the
  // rows look for their messages there.
  r.err = read_text(err_file);
  fs::remove(err_file);
  return r;
}

// The arguments are taken by value so that the program's path can be put in front of them without
// touching the caller's table row.
run_result run(std::vector<std::string> args, const std::string& stdout_path = "",
               const std::string& stdin_path = "/dev/null") {
  args.insert(args.begin(), TESSIC_VTOOL_PROGRAM);
  return run_argv(args, stdout_path, stdin_path);
}

// One JSON value per line of output. A line that does not parse, an empty one included, is
// recorded as a failure and left out, so the caller still gets the remaining lines and can report
// more than the first problem.
std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    try {
      lines.push_back(json::parse(line));
    } catch (const json::exception&) {
      ADD_FAILURE() << "not JSON: " << line;
    }
  }
  return lines;
}

// The name must match as the program prints it: the path as it was given on the command line, or
// "-" for standard input. The first match is taken.
json summary_of(const std::string& out, const std::string& file) {
  for (const auto& j : json_lines(out))
    if (j.value("event", "") == "summary" && j.value("file", "") == file) return j;
  // Without a match the result is a null value and not an empty object. Calling value() on null
  // throws, which googletest reports as a failure, so a missing summary cannot pass for one with
  // default values.
  return json();
}

// A synthesised call with keys, written once per directory.
fs::path make_call(const fs::path& dir, const std::string& name, const std::string& keys = "15") {
  // The events file takes the whole name plus a suffix: call.wav gives call.wav.events, not the
  // call.events that synth picks by itself. The fixed --datetime keeps the clock out of the
  // generated message.
  const fs::path wav = dir / name;
  const run_result r = run({"synth", "-o", wav.string(), "--datetime", "03141592", "--dtmf", keys, "--events",
                            (dir / (name + ".events")).string()});
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(r.status, 0) << r.err;
  return wav;
}

// The files in a folder (hidden ones too) with their contents.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // Subfolders are left out. Anything that is not a regular file is listed with empty contents,
  // because opening a FIFO for reading would block until a writer came; its name still shows that
  // it is there.
  for (const auto& e : fs::directory_iterator(dir))
    if (!e.is_directory()) files[e.path().filename().string()] = e.is_regular_file() ? read_text(e.path()) : "";
  return files;
}

// Whether this process may make a private mount namespace and mount a tmpfs
// in it; the reason when not.
std::string mount_unavailable() {
  // The static keeps the answer, so the probe runs once per process. It mounts on /mnt, but only
  // within the namespace that unshare made, and the mount goes away when the shell ends.
  static const std::string reason = [] {
    const run_result r = run_argv({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt && echo mounted"});
    // Both have to hold: status 0 and the word printed after the mount. Where unshare is not
    // installed, exec_argv ends with 126, and that number appears in the reason for skipping.
    if (r.status == 0 && r.out == "mounted\n") return std::string();
    return "cannot mount a tmpfs in a private mount namespace here (unshare -m: status " + std::to_string(r.status) +
           ", " + r.err + ")";
  }();
  return reason;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  // Inside single quotes a shell takes each character literally except the quote itself, so a
  // quote is written by closing the string, adding an escaped one and opening it again: it's
  // becomes 'it'\''s'.
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program with dir as a tmpfs of kib KiB of its own, in a private
// mount namespace; the files the tmpfs holds afterwards go to listing_file.
run_result run_on_small_disk(const fs::path& dir, int kib, const std::vector<std::string>& args,
                             const fs::path& listing_file) {
  // Status 99 is the mark of a failed mount. It lets the caller tell a missing disk from a program
  // that failed on a full one.
  std::string cmd = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " + quoted(dir.string()) + " || exit 99; " +
                    quoted(TESSIC_VTOOL_PROGRAM);
  for (const auto& a : args) cmd += " " + quoted(a);
  // The program's status is saved first because ls sets $? anew. The listing has to be taken by
  // this same shell, since the tmpfs cannot be seen from outside its namespace, and listing_file
  // must lie outside dir to outlive it. With -A hidden names are listed too.
  cmd += "; st=$?; ls -A " + quoted(dir.string()) + " > " + quoted(listing_file.string()) + "; exit $st";
  return run_argv({"unshare", "-m", "sh", "-c", cmd});
}

// ---------------------------------------------------------------- inputs

struct input_case {
  const char* label;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  // The rows follow one rule: 2 for a command line that is refused, 1 when a named file cannot be
  // used, 0 when the audio was analysed, if need be with a warning.
  int status;
  std::vector<std::string> says;  // on standard error, each
  // Looks at standard output and the scratch folder for what a status and a message cannot show;
  // left null by rows that need no more.
  std::function<void(const std::string& out, const fs::path& dir)> check = nullptr;
};

std::vector<std::string> expand(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> out;
  for (std::string a : args) {
    // Each round searches again from the start, until no "@" is left. The folder's own path must
    // therefore not contain an "@", or the search would find the one it has just put in.
    for (std::size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir.string());
    out.push_back(a);
  }
  return out;
}

// Returns void because ASSERT_NE needs that. A failure there leaves only this helper, not the test
// that called it.
void write_float_wav(const fs::path& path, std::vector<float> samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // The file has one channel, so a frame is one sample and the vector's size is the number of
  // frames.
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// The fixtures are made first and the folder is recorded; then each row runs the program once. The
// rows share the fixtures, so a row must not change the folder, which the listing at the end of
// each round checks.
TEST(HostileCli, Inputs) {
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav", "15");
  // The call as 32-bit float at 8 kHz, and with one NaN and one infinity in it.
  const auto pcm = tessic::audio::read_line_audio(call.string()).samples;
  std::vector<float> x(pcm.begin(), pcm.end());
  // Full scale is 1.0 in a float WAV and 32768 in 16-bit samples: 16384 becomes 0.5 and -32768
  // becomes -1.0. Without the division nearly the whole call would lie beyond full scale.
  for (float& v : x) v /= 32768.0f;
  write_float_wav(dir / "float.wav", x, 8000);
  // One second into the call, two samples side by side. The row for nan.wav expects exactly these
  // two to be counted and the caller ID to be decoded all the same.
  x[8000] = NAN;
  x[8001] = -INFINITY;
  write_float_wav(dir / "nan.wav", x, 8000);
  // Cut mid-data, and a header without data.
  const std::string whole = read_text(call);
  std::ofstream(dir / "cut.wav", std::ios::binary) << whole.substr(0, whole.size() / 2);
  // 44 bytes are the plain WAV header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the
  // data chunk's name and size. The size still promises the samples that are no longer there.
  std::ofstream(dir / "header.wav", std::ios::binary) << whole.substr(0, 44);
  // Nothing ever writes to these two FIFOs. A program that simply opened one for reading would
  // hang until run_argv kills it, so the rows show that the file's type is looked at beforehand.
  ASSERT_EQ(::mkfifo((dir / "line.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "events.fifo").c_str(), 0600), 0);
  // 1048577 bytes, one more than the limit of 1048576 that the message names.
  std::ofstream(dir / "huge.events") << std::string((1u << 20) + 1, '#');
  // ESC ] 0 ; up to BEL is the sequence by which terminals set their window title. No such file is
  // made: the error message that repeats the name is what the rows are after.
  const std::string escape_name = (dir / "ring\x1b]0;owned\x07.wav").string();
  // A right-to-left override: shown as it stands, "evilexe.wav".
  const std::string bidi_name = (dir / "evil\xe2\x80\xaevaw.exe").string();
  // Files with a header under headerless names: a WAV saved as mu-law and as
  // 16 kHz linear, a FLAC as A-law; a RIFF header and nothing readable.
  fs::copy_file(call, dir / "wav.ul");
  fs::copy_file(call, dir / "wav.sln16");
  ASSERT_EQ(run({"synth", "-o", (dir / "call.flac").string(), "--encoding", "flac", "--datetime", "03141592", "--dtmf",
                 "15", "--events", (dir / "flac.events").string()})
                .status,
            0);
  fs::rename(dir / "call.flac", dir / "flac.al");
  // It begins like a WAV, but nothing after the first four bytes can be read as one. Mu-law has
  // one byte per sample, so these 4004 bytes would also pass as audio if the program fell back on
  // the name; the row wants an error instead.
  std::ofstream(dir / "bad.ul", std::ios::binary) << "RIFF" + std::string(4000, '\x55');
  // A list saved with a UTF-8 byte-order mark (and CR LF line ends).
  std::ofstream(dir / "bom.list", std::ios::binary) << "\xEF\xBB\xBF" + call.string() + "\r\n";
  // A message-waiting message (0x06) whose only field, visual_indicator, is
  // longer than the timeline's key column.
  {
    // The second byte is the length: three bytes follow it. The checksum is not part of that
    // count.
    const std::vector<uint8_t> body{0x06, 0x03, 0x42, 0x42, 0x42};
    std::vector<uint8_t> message = body;
    uint8_t sum = 0;
    for (const uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
    // The checksum makes the whole message add up to 0 modulo 256. Here 6 + 3 + 3 * 66 is 207, its
    // negative as a byte is 49, and 207 + 49 is 256.
    message.push_back(static_cast<uint8_t>(-sum));
    tessic::synth::fsk_params fsk;
    fsk.dbm0 = -13.0;
    // Half a second of silence at 8 kHz, before the burst and again after it.
    auto signal = tessic::synth::silence(4000);
    tessic::synth::append(signal, tessic::synth::fsk_caller_id(message, {}, fsk));
    tessic::synth::append(signal, tessic::synth::silence(4000));
    tessic::audio::write_line_wav((dir / "waiting.wav").string(), tessic::synth::to_pcm(signal));
  }

  // Builds a check that compares only the named keys of one file's summary and ignores the others.
  // Both arguments are captured by copy, as the check runs long after this call has returned. A
  // key that is absent reads as null and so differs from the wanted value.
  const auto summary_has = [](const char* file, json want) {
    return [file, want](const std::string& out, const fs::path& d) {
      const json s = summary_of(out, (d / file).string());
      for (const auto& [k, v] : want.items()) EXPECT_EQ(s.value(k, json()), v) << k << " in " << s.dump();
    };
  };
  // The wanted messages are parts of lines, without the folder in front, so they hold wherever the
  // scratch folder lies. One unusable file makes the status 1 even when another file of the same
  // run is analysed, as the timeline row with the escape shows.
  const input_case cases[] = {
      {"float WAV at 8 kHz decodes as the 16-bit call", {"analyze", "--json", "--events", "@/call.wav.events", "@/float.wav"},
       0, {}, summary_has("float.wav", {{"ok", true}, {"dtmf", "15"}, {"caller_ids_ok", 1}})},
      {"NaN and infinity: silence, counted, warned", {"analyze", "--json", "--events", "@/call.wav.events", "@/nan.wav"},
       0, {"nan.wav: warning: 2 sample(s) not a number or infinite"},
       summary_has("nan.wav", {{"ok", true}, {"non_finite_samples", 2}, {"caller_ids_ok", 1}})},
      {"cut mid-data", {"analyze", "--json", "@/cut.wav"}, 0, {"cut.wav: warning: the audio data ends before its header"},
       summary_has("cut.wav", {{"truncated", true}})},
      {"header without data", {"analyze", "--json", "@/header.wav"}, 0, {"header.wav: warning: the audio data ends"},
       summary_has("header.wav", {{"truncated", true}, {"blocks", 0}})},
      {"FIFO as audio", {"analyze", "--json", "@/line.fifo"}, 1, {"line.fifo: not a regular file (a FIFO)"},
       summary_has("line.fifo", {{"ok", false}})},
      {"device as audio", {"analyze", "/dev/zero"}, 1, {"/dev/zero: not a regular file (a character device)"}},
      {"device as events", {"analyze", "--json", "--events", "/dev/zero", "@/call.wav"}, 1,
       {"/dev/zero: cannot read the events file: not a regular file (a character device)"},
       summary_has("call.wav", {{"ok", false}})},
      {"FIFO as events", {"analyze", "--events", "@/events.fifo", "@/call.wav"}, 1,
       {"events.fifo: cannot read the events file: not a regular file (a FIFO)"}},
      {"events over 1 MiB", {"analyze", "--json", "--events", "@/huge.events", "@/call.wav"}, 1,
       {"huge.events: cannot read the events file: larger than the limit of 1048576 bytes"},
       summary_has("call.wav", {{"ok", false}})},
      {"empty --events", {"analyze", "--events", "", "@/call.wav"}, 2, {"--events: must be a file name, not empty"}},
      {"FIFO as the list of files", {"analyze", "--files-from", "@/line.fifo"}, 1,
       {"line.fifo: cannot read the list of files: not a regular file (a FIFO) (give a pipe as -)"}},
      {"standard input as events and as audio", {"analyze", "--events", "-", "-"}, 2,
       {"standard input (-) can be read once"}},
      {"empty --out-dir", {"analyze", "--out-dir", "", "@/call.wav"}, 2, {"--out-dir: must be a folder name, not empty"}},
      {"-j 0", {"analyze", "-j", "0", "@/call.wav"}, 2, {"--jobs: must be at least 1"}},
      {"escape in a name", {"analyze", escape_name}, 1, {"ring\\x1b]0;owned\\x07.wav: No such file"}},
      {"escape in a name, timeline", {"analyze", "--events", "@/call.wav.events", escape_name, "@/call.wav"}, 1, {},
       [](const std::string& out, const fs::path&) {
         // Standard output is checked here because the loop looks only at standard error: the raw
         // byte must be gone and its printable spelling must be there.
         EXPECT_EQ(out.find('\x1b'), std::string::npos);
         EXPECT_NE(out.find("ring\\x1b]0;owned\\x07.wav: error: No such file"), std::string::npos) << out;
       }},
      {"bidirectional override in a name", {"analyze", bidi_name}, 1, {"evil\\xe2\\x80\\xaevaw.exe: No such file"}},
      {"bidirectional override in a name, timeline", {"analyze", bidi_name}, 1, {},
       [](const std::string& out, const fs::path&) {
         // The override is one character of three bytes in UTF-8, and each byte comes out as an
         // escape of its own.
         EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos) << out;
         EXPECT_NE(out.find("evil\\xe2\\x80\\xaevaw.exe: error"), std::string::npos) << out;
       }},
      {"a list of files that starts with a byte-order mark",
       {"analyze", "--json", "--events", "@/call.wav.events", "--files-from", "@/bom.list"}, 0, {},
       summary_has("call.wav", {{"ok", true}, {"dtmf", "15"}})},
      {"a WAV named as mu-law: read as the WAV it is, with a warning",
       {"analyze", "--json", "--events", "@/call.wav.events", "@/wav.ul"}, 0,
       {"wav.ul: warning: the name says headerless audio (.ul), but the file starts with a WAV (RIFF) header"},
       summary_has("wav.ul", {{"ok", true}, {"dtmf", "15"}, {"caller_ids_ok", 1}})},
      {"a WAV named as 16 kHz linear", {"analyze", "--json", "--events", "@/call.wav.events", "@/wav.sln16"}, 0,
       {"wav.sln16: warning: the name says headerless audio (.sln16), but"},
       summary_has("wav.sln16", {{"ok", true}, {"dtmf", "15"}, {"caller_ids_ok", 1}})},
      {"a FLAC named as A-law", {"analyze", "--json", "--events", "@/call.wav.events", "@/flac.al"}, 0,
       {"flac.al: warning: the name says headerless audio (.al), but the file starts with a FLAC header"},
       summary_has("flac.al", {{"ok", true}, {"dtmf", "15"}, {"caller_ids_ok", 1}})},
      {"a WAV given to --raw", {"analyze", "--json", "--raw", "s16le", "--rate", "8000", "--events", "@/call.wav.events", "@/call.wav"},
       0, {"call.wav: warning: --raw says headerless audio, but the file starts with a WAV (RIFF) header"},
       summary_has("call.wav", {{"ok", true}, {"dtmf", "15"}, {"caller_ids_ok", 1}})},
      {"a RIFF header and nothing readable under a headerless name", {"analyze", "--json", "@/bad.ul"}, 1,
       {"bad.ul: the name says headerless audio (.ul), but the file starts with a WAV (RIFF) header that cannot be read"},
       summary_has("bad.ul", {{"ok", false}})},
      {"long field name in the timeline", {"analyze", "@/waiting.wav"}, 0, {},
       [](const std::string& out, const fs::path&) {
         // The wanted text includes the space between name and value: a name that overflows its
         // column must not run into what follows.
         EXPECT_NE(out.find("visual_indicator on"), std::string::npos) << out;
       }},
      {"synth --level nan", {"synth", "-o", "@/nan-level.wav", "--level", "nan"}, 2, {"--level: must be a finite number"}},
      {"synth --dtmf-level nan", {"synth", "-o", "@/nan-level.wav", "--dtmf-level", "nan"}, 2,
       {"--dtmf-level: must be a finite number"}},
      {"synth --snr nan", {"synth", "-o", "@/nan-level.wav", "--snr", "nan"}, 2, {"--snr: must be a finite number"}},
      {"synth --snr -inf", {"synth", "-o", "@/nan-level.wav", "--snr=-inf"}, 2, {"--snr: must be a finite number"}},
      {"synth --events ''", {"synth", "-o", "@/nan-level.wav", "--events", ""}, 2, {"--events: must be a file name"}},
  };
  // Taken after the last fixture, with the contents, so that a changed input shows as well as a
  // new file. The refused synth rows must not leave their nan-level.wav either.
  const auto before = listing(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const run_result r = run(expand(c.args, dir));
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << "wanted: " << s << "\ngot: " << r.err;
    // Checked for each row, whatever names it uses, along with the override on the next line.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape reached standard error";
    EXPECT_EQ(r.err.find("\xe2\x80\xae"), std::string::npos) << "a raw override reached standard error";
    // A command line that is refused gets a short message; with a long help text around it the
    // reason would be hard to find.
    if (c.status == 2) {
      EXPECT_LT(r.err.size(), 300u) << r.err;
    }
    // A row without a check holds an empty function, and calling that would throw.
    if (c.check) c.check(r.out, dir);
    // Nothing is written but what a row asks for (none of them asks).
    EXPECT_EQ(listing(dir), before);
  }
}

// A file cut short says so whether it comes by name or through a pipe; a
// WAV whose header gives no length (a streaming writer's) is complete
// either way.
TEST(HostileCli, PipesAreCheckedAsNamesAre) {
  const fs::path dir = scratch_dir();
  const fs::path wav = make_call(dir, "call.wav", "15");
  const fs::path aiff = dir / "call.aiff";
  ASSERT_EQ(run({"synth", "-o", aiff.string(), "--encoding", "aiff", "--datetime", "03141592"}).status, 0);
  const std::string whole_wav = read_text(wav);
  const std::string whole_aiff = read_text(aiff);
  // Only a cut if the whole file is longer than 30000 bytes. Both headers stay intact and go on
  // stating the full length.
  std::ofstream(dir / "cut.wav", std::ios::binary) << whole_wav.substr(0, 30000);
  std::ofstream(dir / "cut.aiff", std::ios::binary) << whole_aiff.substr(0, 30000);
  // The data chunk's size as a writer that cannot seek back leaves it.
  std::string streamed = whole_wav;
  const auto data = streamed.find("data");
  ASSERT_NE(data, std::string::npos);
  // The size is in the four bytes after the chunk's name, hence the + 4. With all bits set it is
  // the largest size the field can hold, which must be taken as "not known" and not as audio that
  // was lost.
  streamed.replace(data + 4, 4, "\xff\xff\xff\xff");
  std::ofstream(dir / "streamed.wav", std::ios::binary) << streamed;
  struct pipe_case {
    const char* file;
    bool truncated;
  };
  const pipe_case cases[] = {{"cut.wav", true}, {"cut.aiff", true}, {"call.wav", false}, {"call.aiff", false},
                             {"streamed.wav", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    const run_result by_name = run({"analyze", "--json", path});
    // A real pipe through the shell, because giving the path as run_argv's standard input would
    // hand over a regular file, in which the program can seek. The shell returns the status of the
    // last command in the pipe, which is the program's.
    const run_result piped = run_argv({"sh", "-c", "cat " + quoted(path) + " | " + quoted(TESSIC_VTOOL_PROGRAM) +
                                                       " analyze --json -"});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(piped.status, 0) << piped.err;
    // A missing key would read as null, which equals neither true nor false, so the summary has to
    // state the flag in both cases.
    EXPECT_EQ(summary_of(by_name.out, path).value("truncated", json()), c.truncated) << by_name.out;
    EXPECT_EQ(summary_of(piped.out, "-").value("truncated", json()), c.truncated) << piped.out;
    const char* warning = "warning: the audio data ends before its header says";
    // Compared both ways: the warning must appear for a cut file and must not appear for a
    // complete one.
    EXPECT_EQ(by_name.err.find(warning) != std::string::npos, c.truncated) << by_name.err;
    EXPECT_EQ(piped.err.find(warning) != std::string::npos, c.truncated) << piped.err;
  }
  // A WAV through a pipe given to --raw is read as the WAV it is, with a
  // warning, and a cut one is still truncated.
  for (const char* file : {"call.wav", "cut.wav"}) {
    SCOPED_TRACE(std::string("--raw ") + file);
    // The options describe mu-law at one byte per sample, which the WAV is not; its own header has
    // to win, and with it the length that shows the cut.
    const run_result piped = run_argv({"sh", "-c", "cat " + quoted((dir / file).string()) + " | " +
                                                       quoted(TESSIC_VTOOL_PROGRAM) +
                                                       " analyze --json --raw ulaw --rate 8000 -"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("-: warning: --raw says headerless audio, but the file starts with a WAV (RIFF) header"),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(summary_of(piped.out, "-").value("truncated", json()), std::string(file) == "cut.wav") << piped.out;
  }
}

// The events may come from standard input as -, with the same size limit.
TEST(HostileCli, EventsFromStandardInput) {
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav", "73");
  // The empty second argument keeps standard output captured; the third one becomes the program's
  // standard input.
  const run_result r = run({"analyze", "--json", "--events", "-", call.string()}, "", (dir / "call.wav.events").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary_of(r.out, call.string()).value("dtmf", json()), "73");
  std::ofstream(dir / "huge.events") << std::string((1u << 20) + 1, '#');
  // The size limit holds for this way in too, and the message speaks of standard input because
  // there is no file name to give.
  const run_result big = run({"analyze", "--json", "--events", "-", call.string()}, "", (dir / "huge.events").string());
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("standard input: cannot read the events file: larger than the limit"), std::string::npos)
      << big.err;
}

// Standard input on a terminal, where "-" would be read: refused at once
// with a message (as compressors refuse to read compressed data from one)
// instead of waiting without a word for what nobody will type.
TEST(HostileCli, TerminalAsStandardInputIsRefused) {
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav", "3");
  // A list can ask for standard input as well. In that row "-" is nowhere on the command line, so
  // the refusal has to come after the list was read.
  std::ofstream(dir / "dash.list") << "-\n";
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The other end can be opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
  // ptsname returns a buffer that its next call overwrites, so the name is copied at once.
  const std::string terminal = ::ptsname(master);
  struct tty_case {
    std::vector<std::string> args;
    const char* says;
  };
  const tty_case cases[] = {
      {{"analyze", "-"}, "standard input is a terminal; the audio from -"},
      {{"analyze", "--json", call.string(), "-"}, "standard input is a terminal; the audio from -"},
      {{"analyze", "--files-from", "-"}, "standard input is a terminal; the list of files from -"},
      {{"analyze", "--events", "-", call.string()}, "standard input is a terminal; the events from -"},
      {{"analyze", "--files-from", (dir / "dash.list").string()}, "standard input is a terminal; the audio from -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The child opens the terminal as its standard input. The master stays open until the last
    // run, because without it the other end can no longer be used. Nobody types, so a program that
    // reads would wait until the time limit and fail its row.
    const run_result r = run(c.args, "", terminal);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Nothing may be analysed before the refusal, not even the readable file that stands before
    // "-" in the second row.
    EXPECT_EQ(r.out, "");
  }
  // Without "-" a terminal on standard input is nobody's business.
  const run_result plain = run({"analyze", "--json", call.string()}, "", terminal);
  EXPECT_EQ(plain.status, 0) << plain.err;
  ::close(master);
}

// Results that cannot be written make a failure, with the reason.
TEST(HostileCli, StandardOutputErrors) {
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav");
  // One command of each sort that prints: JSON lines, the timeline, synth and the help text.
  for (const auto& args : {std::vector<std::string>{"analyze", "--json", call.string()},
                           std::vector<std::string>{"analyze", call.string()},
                           std::vector<std::string>{"synth", "-o", (dir / "more.wav").string()},
                           std::vector<std::string>{"--help"}}) {
    // --help is a single word, so there is no second argument to show.
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    // Each write to /dev/full fails with "no space left". The program may notice only when its
    // buffer is flushed at the end, and still has to report it and exit with 1.
    const run_result r = run(args, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------- outputs

struct output_case {
  const char* label;
  // Prepares the row's own empty folder before the run; null when the row needs nothing in it.
  std::function<void(const fs::path& dir)> setup;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  int status;
  const char* says;                                  // on standard error; "" for nothing to say
  // Further values: "levelled:2" wants a copy in which the key 2 is found, "synth" wants 8 kHz
  // audio that differs from z.wav, "events" wants a text with a hook-off, and "exists" wants any
  // regular file.
  std::map<std::string, std::string> left;           // folder-relative path: "=NAME" same bytes as the source file
                                                     // NAME before the run, "levelled" a levelled copy, "" absent
};

TEST(HostileCli, OutputPaths) {
  const fs::path src = scratch_dir();
  // The three calls carry different keys, 1, 2 and 3, so that analysing a copy tells which input
  // it was made from.
  const fs::path call = make_call(src, "x.wav", "1");
  const fs::path call2 = make_call(src, "y.wav", "2");
  const fs::path call3 = make_call(src, "z.wav", "3");
  // Read before the first run, as the reference for the "=NAME" entries.
  const std::map<std::string, std::string> sources{{"x.wav", read_text(call)}, {"y.wav", read_text(call2)},
                                                   {"z.wav", read_text(call3)}};
  // Returns the copying step, to be run later on the row's folder. The names are captured by copy
  // because the step outlives this call; src is captured by reference and lives as long as the
  // test. The parent folder is made first, since copy_file does not create it.
  const auto copy_in = [&](const char* from, std::string to) {
    return [&, from, to](const fs::path& d) {
      fs::create_directories((d / to).parent_path());
      fs::copy_file(src / from, d / to);
    };
  };
  // Runs a before b, and the order counts: a hard link can be made only to a file that is already
  // there.
  const auto both = [](std::function<void(const fs::path&)> a, std::function<void(const fs::path&)> b) {
    return [a, b](const fs::path& d) {
      a(d);
      b(d);
    };
  };
  const std::string longest = std::string(251, 'L') + ".wav";  // 255 bytes
  const std::string long_stem(235, 'S');                         // fits with ".wav", not with a temporary's tail
  std::string euros;                                             // 78 three-byte characters: 234 bytes
  // 234 bytes, 238 with ".wav". Shortening this stem at an arbitrary byte could leave part of a
  // character in the name.
  for (int i = 0; i < 78; ++i) euros += "\xe2\x82\xac";
  // Names go to the inputs in command-line order, whatever the number of jobs. In the second row
  // a/x takes x, b/x takes x-2, c/x-2 finds its name gone and takes x-2-2, and d/x passes over x-2
  // and the existing x-3 and takes x-4. With --overwrite an earlier copy may be replaced, but an
  // input of the run may not.
  const output_case cases[] = {
      {"three inputs, two stems alike, one already -2",
       both(copy_in("x.wav", "a/x.wav"), both(copy_in("y.wav", "b/x.wav"), copy_in("z.wav", "c/x-2.wav"))),
       {"analyze", "--jobs", "3", "--out-dir", "@/o", "@/a/x.wav", "@/b/x.wav", "@/c/x-2.wav"}, 0, "",
       {{"o/x.wav", "levelled:1"}, {"o/x-2.wav", "levelled:2"}, {"o/x-2-2.wav", "levelled:3"}}},
      {"one stem many times, a number already taken, a stem like a numbered one",
       both(both(copy_in("x.wav", "a/x.wav"), copy_in("y.wav", "b/x.wav")),
            both(both(copy_in("z.wav", "c/x-2.wav"), copy_in("x.wav", "d/x.wav")), copy_in("z.wav", "o/x-3.wav"))),
       {"analyze", "--out-dir", "@/o", "@/a/x.wav", "@/b/x.wav", "@/c/x-2.wav", "@/d/x.wav"}, 0, "",
       {{"o/x.wav", "levelled:1"}, {"o/x-2.wav", "levelled:2"}, {"o/x-2-2.wav", "levelled:3"}, {"o/x-3.wav", "=z.wav"},
        {"o/x-4.wav", "levelled:1"}}},
      {"output folder holds the inputs", both(copy_in("x.wav", "d/x.flac"), copy_in("y.wav", "d/x.wav")),
       {"analyze", "--out-dir", "@/d", "@/d/x.flac", "@/d/x.wav"}, 0, "",
       {{"d/x.flac", "=x.wav"}, {"d/x.wav", "=y.wav"}, {"d/x-2.wav", "levelled:1"}, {"d/x-3.wav", "levelled:2"}}},
      {"same, with --overwrite", both(copy_in("x.wav", "d/x.flac"), copy_in("y.wav", "d/x.wav")),
       {"analyze", "--overwrite", "--out-dir", "@/d", "@/d/x.flac", "@/d/x.wav"}, 0, "",
       {{"d/x.flac", "=x.wav"}, {"d/x.wav", "=y.wav"}, {"d/x-2.wav", "levelled:1"}, {"d/x-3.wav", "levelled:2"}}},
      {"a symbolic link to the input where the copy would go",
       both(copy_in("x.wav", "in/x.wav"), [](const fs::path& d) {
         // The place for the copy leads back to the input. Writing there would destroy the
         // recording, so the copy must move on to x-2 even with --overwrite.
         fs::create_directories(d / "o");
         fs::create_symlink(d / "in/x.wav", d / "o/x.wav");
       }),
       {"analyze", "--overwrite", "--out-dir", "@/o", "@/in/x.wav"}, 0, "",
       {{"in/x.wav", "=x.wav"}, {"o/x-2.wav", "levelled:1"}}},
      {"a hard link to the input where the copy would go",
       both(copy_in("x.wav", "in/x.wav"), [](const fs::path& d) {
         // Two names of one file, and neither path hints at the other: following links does not
         // help here, only the identity of the file itself does.
         fs::create_directories(d / "o");
         fs::create_hard_link(d / "in/x.wav", d / "o/x.wav");
       }),
       {"analyze", "--overwrite", "--out-dir", "@/o", "@/in/x.wav"}, 0, "",
       {{"in/x.wav", "=x.wav"}, {"o/x.wav", "=x.wav"}, {"o/x-2.wav", "levelled:1"}}},
      {"an earlier copy is kept", both(copy_in("x.wav", "in/x.wav"), copy_in("z.wav", "o/x.wav")),
       {"analyze", "--out-dir", "@/o", "@/in/x.wav"}, 0, "", {{"o/x.wav", "=z.wav"}, {"o/x-2.wav", "levelled:1"}}},
      {"an earlier copy is replaced with --overwrite", both(copy_in("x.wav", "in/x.wav"), copy_in("z.wav", "o/x.wav")),
       {"analyze", "--overwrite", "--out-dir", "@/o", "@/in/x.wav"}, 0, "", {{"o/x.wav", "levelled:1"}, {"o/x-2.wav", ""}}},
      // The input's own name is the only one not too long: refused, not searched for ever.
      {"the longest name there is, in the output folder", copy_in("x.wav", longest),
       {"analyze", "--out-dir", "@", "@/" + longest}, 1, "File name too long", {{longest, "=x.wav"}}},
      // Every output of a run has a name of its own: a page named as a
      // levelled copy is a usage error before any analysis, --overwrite or not.
      {"the report page named as the levelled copy, --overwrite", copy_in("x.wav", "in/call.wav"),
       {"analyze", "--json", "--overwrite", "--out-dir", "@/oc", "--report", "@/oc/call.wav", "@/in/call.wav"}, 2,
       "oc/call.wav: is also the levelled copy of", {{"oc/call.wav", ""}, {"in/call.wav", "=x.wav"}}},
      {"the report page named as the levelled copy", copy_in("x.wav", "in/call.wav"),
       {"analyze", "--json", "--out-dir", "@/oc", "--report", "@/oc/call.wav", "@/in/call.wav"}, 2,
       "is also the levelled copy of", {{"oc/call.wav", ""}}},
      {"the same through another spelling of the folder", copy_in("x.wav", "in/call.wav"),
       {"analyze", "--json", "--overwrite", "--out-dir", "@/oc", "--report", "@/in/../oc/./call.wav", "@/in/call.wav"},
       2, "is also the levelled copy of", {{"oc/call.wav", ""}}},
      {"the report folder and the copies in one folder", copy_in("x.wav", "in/call.wav"),
       {"analyze", "--json", "--out-dir", "@/oc", "--report", "@/oc/", "@/in/call.wav"}, 0, "",
       {{"oc/call.wav", "levelled:1"}, {"oc/index.html", "exists"}, {"oc/call.html", "exists"}}},
      // A name that fits has a temporary that fits (cut where it would not,
      // at a character), also when it takes the folder's longest name.
      {"a 235-byte stem", copy_in("x.wav", "in/" + long_stem + ".wav"),
       {"analyze", "--out-dir", "@/o", "@/in/" + long_stem + ".wav"}, 0, "", {{"o/" + long_stem + ".wav", "levelled:1"}}},
      {"a copy named with the longest name there is", copy_in("x.wav", "in/" + longest),
       {"analyze", "--out-dir", "@/o", "@/in/" + longest}, 0, "", {{"o/" + longest, "levelled:1"}}},
      {"a long stem of three-byte characters", copy_in("x.wav", "in/" + euros + ".wav"),
       {"analyze", "--out-dir", "@/o", "@/in/" + euros + ".wav"}, 0, "", {{"o/" + euros + ".wav", "levelled:1"}}},
      {"a report page with the longest name there is", copy_in("x.wav", "in/x.wav"),
       {"analyze", "--report", "@/" + std::string(250, 'P') + ".html", "@/in/x.wav"}, 0, "",
       {{std::string(250, 'P') + ".html", "exists"}}},
      {"synth -o the longest name there is", nullptr, {"synth", "-o", "@/" + longest, "--events", "@/e.events"}, 0, "",
       {{longest, "synth"}, {"e.events", "events"}}},
      {"synth over an existing file", copy_in("z.wav", "call.wav"), {"synth", "-o", "@/call.wav"}, 1,
       "call.wav: exists; give --overwrite to replace it", {{"call.wav", "=z.wav"}, {"call.events", ""}}},
      {"synth over an existing events file", copy_in("z.wav", "call.events"), {"synth", "-o", "@/call.wav"}, 1,
       "call.events: exists; give --overwrite", {{"call.wav", ""}, {"call.events", "=z.wav"}}},
      {"synth --events through a link at the audio",
       both(copy_in("z.wav", "call.wav"), [](const fs::path& d) { fs::create_symlink("call.wav", d / "link.events"); }),
       {"synth", "--overwrite", "-o", "@/call.wav", "--events", "@/link.events"}, 1, "is the same file as the audio",
       {{"call.wav", "=z.wav"}}},
      {"synth --events a hard link of the audio",
       both(copy_in("z.wav", "call.wav"), [](const fs::path& d) { fs::create_hard_link(d / "call.wav", d / "h.events"); }),
       {"synth", "--overwrite", "-o", "@/call.wav", "--events", "@/h.events"}, 1, "is the same file as the audio",
       {{"call.wav", "=z.wav"}, {"h.events", "=z.wav"}}},
      {"synth --overwrite replaces both", both(copy_in("z.wav", "call.wav"), copy_in("z.wav", "call.events")),
       {"synth", "--overwrite", "-o", "@/call.wav", "--dtmf", "1"}, 0, "", {{"call.wav", "synth"}, {"call.events", "events"}}},
      {"synth into a missing folder", nullptr, {"synth", "-o", "@/none/call.wav"}, 1, "No such file or directory",
       {{"none", ""}}},
      {"synth -o a folder", [](const fs::path& d) { fs::create_directories(d / "folder.wav"); },
       {"synth", "--overwrite", "-o", "@/folder.wav", "--events", "@/f.events"}, 1, "is a directory", {{"f.events", ""}}},
      {"synth -o a device", nullptr, {"synth", "--overwrite", "-o", "/dev/null", "--events", "@/n.events"}, 1,
       "exists and is a character device", {{"n.events", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The distance from the start of the table is the row's number, so the folders are case-0,
    // case-1 and so on, and a failed row's files are easy to find.
    const fs::path dir = src / ("case-" + std::to_string(&c - cases));
    fs::create_directories(dir);
    if (c.setup) c.setup(dir);
    const run_result r = run(expand(c.args, dir));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    for (const auto& [name, want] : c.left) {
      SCOPED_TRACE(name);
      const fs::path p = dir / name;
      // symlink_status does not follow links, so a link that points nowhere counts as left behind
      // too.
      if (want.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << "left behind";
      } else if (want[0] == '=') {
        // "=z.wav" without its first character is the key "z.wav"; at() throws for a name that is
        // not among the sources, so a typing error in the table does not go unnoticed.
        EXPECT_EQ(read_text(p), sources.at(want.substr(1))) << "changed";
      } else if (want.rfind("levelled:", 0) == 0) {
        // A levelled copy of the call with these keys: analyse it.
        const run_result a = run({"analyze", "--json", "--events", (src / "x.wav.events").string(), p.string()});
        // "levelled:" has nine characters, so "levelled:2" leaves the key "2". The events of x.wav
        // serve for the copies of the other calls too, since the three calls differ only in which
        // single key was sent.
        EXPECT_EQ(summary_of(a.out, p.string()).value("dtmf", json()), want.substr(9)) << a.out << a.err;
      } else if (want == "synth") {
        // In the --overwrite row this name held z.wav before, so the difference proves that the
        // file was really replaced.
        EXPECT_NE(read_text(p), sources.at("z.wav"));
        EXPECT_EQ(tessic::audio::read_line_audio(p.string()).source.sample_rate, 8000);
      } else if (want == "exists") {
        EXPECT_TRUE(fs::is_regular_file(p));
      } else if (want == "events") {
        EXPECT_NE(read_text(p).find("hook-off"), std::string::npos);
      }
    }
    // No temporary file is left in any folder.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A stop signal while outputs are being written: their temporary files are
// removed, and the program ends on the signal as it would have. The shim
// holds each temporary file at its flush, and tells when, so that the
// signal always comes while one exists.
TEST(HostileCli, StopSignalsRemoveTheTemporaries) {
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav", "1");
  struct stop_case {
    const char* name;
    std::vector<int> sent;  // in this order
    // The signal the program must die of, which in the nohup row is the second of the two sent.
    int ends_by;
    bool hangup_ignored;    // started as nohup starts a program
  };
  const stop_case signals[] = {
      {"SIGTERM", {SIGTERM}, SIGTERM, false},
      {"SIGINT", {SIGINT}, SIGINT, false},
      {"SIGHUP", {SIGHUP}, SIGHUP, false},
      // An ignored SIGHUP stays ignored; the SIGTERM after it ends the run.
      {"nohup", {SIGHUP, SIGTERM}, SIGTERM, true},
  };
  struct output_kind {
    const char* label;
    std::vector<std::string> args;  // "@" stands for the case's folder
  };
  const output_kind kinds[] = {
      {"levelled copies", {"analyze", "--json", "--jobs", "2", "--out-dir", "@/o", call.string(), call.string()}},
      {"report page", {"analyze", "--json", "--report", "@/o/page.html", call.string()}},
      {"report folder", {"analyze", "--json", "--report", "@/o/", call.string(), call.string()}},
      {"synth", {"synth", "-o", "@/o/new.wav", "--dtmf", "123"}},
  };
  // The address sanitizer's runtime refuses to start when a preloaded library comes before it, as
  // the shim does. The option turns that check off and is joined with a colon to options already
  // given, so those stay in force.
  std::string asan = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) asan = std::string(given) + ":" + asan;
  for (const auto& sig : signals) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(sig.name) + ", " + kind.label);
      const fs::path case_dir = dir / (std::string(sig.name) + "-" + std::to_string(&kind - kinds));
      // The output folder is made beforehand, because synth does not create a missing one.
      fs::create_directories(case_dir / "o");
      // The shim is told this path through the environment; the file's appearance is the sign that
      // a temporary file is being held.
      const fs::path trace = case_dir / "stalled";
      std::vector<std::string> argv = expand(kind.args, case_dir);
      argv.insert(argv.begin(), TESSIC_VTOOL_PROGRAM);
      // Forked here and not through run_argv, because the test needs the process id while the
      // program is still running. The environment is changed only in the child.
      const pid_t child = ::fork();
      if (child == 0) {
        ::setenv("LD_PRELOAD", TESSIC_FSYNC_STALL_SHIM, 1);
        ::setenv("TESSIC_FSYNC_STALL_TRACE", trace.c_str(), 1);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // As a shell's job in the foreground gets them, whatever this test
        // was started with (a background job has SIGINT ignored).
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) std::signal(other, SIG_DFL);
        // An ignored signal stays ignored across execvp, whereas a handler would be reset; this is
        // also how nohup passes its setting on.
        if (sig.hangup_ignored) std::signal(SIGHUP, SIG_IGN);
        // Standard error is not redirected, so what the program complains about appears in the
        // test's log.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        exec_argv(argv);
      }
      // A failed fork returns -1, and kill with -1 would signal each process this user is allowed
      // to signal.
      ASSERT_GT(child, 0);
      // Until a temporary file is held (at most 20 s).
      int st = 0;
      bool exited = false;
      // 4000 rounds of 5 ms make the 20 s. The child is asked for in each round too, so that a
      // program that ends early does not use up the whole wait.
      for (int i = 0; i < 4000 && !fs::exists(trace); ++i) {
        if (::waitpid(child, &st, WNOHANG) == child) {
          exited = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!exited && !fs::exists(trace)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &st, 0);
        ADD_FAILURE() << "no temporary file was ever flushed";
        continue;
      }
      ASSERT_FALSE(exited) << "ended before writing anything";
      // The program is sitting in the held flush now, so its temporary file exists when the first
      // signal arrives.
      for (const int one : sig.sent) ::kill(child, one);
      // At most 20 s; a program the signal did not end is killed.
      bool ended = false;
      for (int i = 0; i < 4000 && !ended; ++i) {
        ended = ::waitpid(child, &st, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &st, 0);
        ADD_FAILURE() << "the signal did not end the program";
      }
      // The program has to die of the signal itself. An ordinary exit with a number such as 143
      // would not do, because the parent could then not see that a signal ended it. The SIGKILL
      // sent after the time limit fails here as well.
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig.ends_by)
          << "status " << st << " (signalled " << WIFSIGNALED(st) << ", signal " << WTERMSIG(st) << ")";
      for (const auto& e : fs::recursive_directory_iterator(case_dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path() << " left behind";
    }
  }
}

// A full disk: a tmpfs too small for what is written. The old file, or
// none, is left under the name; never a part that reads as a shorter call.
TEST(HostileCli, FullDisk) {
  // The skip stands in the test's own body because GTEST_SKIP returns from the function it is used
  // in.
  if (const std::string why = mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path dir = scratch_dir();
  const fs::path call = make_call(dir, "call.wav", "55");
  const fs::path disk = dir / "disk";
  // The folder is only the mount point. The tmpfs covers it inside the private namespace; seen
  // from this process it stays an empty folder.
  fs::create_directories(disk);
  struct disk_case {
    const char* label;
    std::vector<std::string> args;
    const char* says;
    bool reports_keys;  // analyze still reports the analysis
  };
  const disk_case cases[] = {
      {"synth", {"synth", "-o", (disk / "new.wav").string(), "--dtmf", "123456789"}, "No space left on device", false},
      {"synth --overwrite", {"synth", "--overwrite", "-o", (disk / "new.wav").string(), "--dtmf", "123456789"},
       "No space left on device", false},
      {"analyze --out-dir", {"analyze", "--json", "--out-dir", disk.string(), "--events",
                             (dir / "call.wav.events").string(), call.string()},
       "levelled copy", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path list = dir / "listing.txt";
    // 16 KiB hold 8192 samples of 16 bits, just over one second at 8 kHz and less than any of
    // these calls.
    const run_result r = run_on_small_disk(disk, 16, c.args, list);
    // Fatal, so that a failed mount is not taken for the failure the row is about.
    ASSERT_NE(r.status, 99) << "mount failed: " << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Both streams are searched, since the reason may stand in the JSON lines as well as on
    // standard error.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_text(list), "") << "files left on the full disk";
    if (c.reports_keys) {
      std::string keys;
      // The key events are joined in the order they were written: "5" and "5" give the "55" that
      // was sent. The analysis must come out whole although its copy could not be kept.
      for (const auto& j : json_lines(r.out))
        if (j.value("event", "") == "dtmf") keys += j.at("key").get<std::string>();
      EXPECT_EQ(keys, "55");
      const json s = summary_of(r.out, call.string());
      EXPECT_EQ(s.value("ok", json()), false);
      // The summary must not name a copy that does not exist.
      EXPECT_FALSE(s.contains("output")) << s.dump();
    }
  }
}

}  // namespace
