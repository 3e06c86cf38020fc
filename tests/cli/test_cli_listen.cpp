// tessic-vtool listen without sound hardware: ALSA's file plugin serves the
// capture from raw audio (a file, or a FIFO that the test writes when it
// wants the audio to flow) over the null device, through a configuration of
// the test's own (ALSA_CONFIG_PATH).
#include "cli_test_support.h"
#include "dtmf_ear.h"

#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "host/callerid/cid_message_parser.h"
#include "signals/cid_message.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace tessic::testing;

std::vector<int16_t> samples_of(const fs::path& wav) { return tessic::audio::read_line_audio(wav.string()).samples; }

// Interleaves lines into raw 16-bit little-endian frames, each line padded
// with silence to the longest plus `tail` samples.
std::string interleave(const std::vector<std::vector<int16_t>>& lines, std::size_t tail = 8000) {
  std::size_t n = 0;
  for (const auto& l : lines) n = std::max(n, l.size());
  n += tail;
  std::string out;
  out.reserve(n * lines.size() * 2);
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& l : lines) {
      const int16_t s = i < l.size() ? l[i] : 0;
      out += {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
    }
  return out;
}

// An ALSA configuration with one capture device per name, each reading its infile.
std::string alsa_config(const fs::path& dir, const std::vector<std::pair<std::string, fs::path>>& devices) {
  const fs::path conf = dir / "asound.conf";
  std::ofstream out(conf);
  for (const auto& [name, infile] : devices)
    out << "pcm." << name << " {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \""
        << infile.string() << "\"\n  format \"raw\"\n}\n";
  return "ALSA_CONFIG_PATH=" + quoted(conf.string());
}

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<json> of_line(const std::vector<json>& lines, int line, const std::string& event) {
  std::vector<json> out;
  for (const auto& j : lines)
    if (j.value("line", 0) == line && j.value("event", "") == event) out.push_back(j);
  return out;
}

std::string keys_on(const std::vector<json>& lines, int line) {
  std::string keys;
  for (const auto& j : of_line(lines, line, "dtmf")) keys += j.at("key").get<std::string>();
  return keys;
}

// The program in the background, its output going to files.
struct background {
  pid_t pid = -1;
  fs::path out;
  fs::path err;

  background(const fs::path& dir, const std::vector<std::string>& args, const std::string& alsa_env) {
    EXPECT_TRUE(use_own_profile());
    out = dir / "listen.out";
    err = dir / "listen.err";
    std::string cmd = "exec env " + alsa_env + " " + quoted(TESSIC_VTOOL_PROGRAM);
    for (const auto& a : args) cmd += " " + quoted(a);
    cmd += " </dev/null >" + quoted(out.string()) + " 2>" + quoted(err.string());
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Waits (at most 30 s) for the exit; the status, -1 when it did not exit
  // normally, -2 when it had to be killed.
  int wait() {
    for (int i = 0; i < 3000; ++i) {
      int st = 0;
      const pid_t done = ::waitpid(pid, &st, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (done < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return -2;
  }
  // Waits (at most 20 s) until the output holds the text `times` times.
  bool wait_for_output(const std::string& text, std::size_t times = 1) {
    for (int i = 0; i < 2000; ++i) {
      const std::string now = read_text(out);
      std::size_t found = 0;
      for (auto at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++found;
      if (found >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~background() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct live_call {
  std::vector<std::string> options;
  std::vector<uint8_t> message;
  const char* keys;
};

TEST(CliListen, LinesOfOneAndTwoChannelsAreDecoded) {
  const fs::path dir = scratch_dir();
  const live_call bell{{"--number", "5551234567", "--name", "JOHN DOE", "--dtmf", "123#"},
                       tessic::synth::mdmf_message().date_time("03141592").number("5551234567").name("JOHN DOE").bytes(),
                       "123#"};
  const live_call v23{{"--standard", "v23", "--sdmf", "--number", "0123456789", "--dtmf", "*0D"},
                      tessic::synth::sdmf_message("03141592", "0123456789"), "*0D"};
  const auto a = samples_of(synth_call(dir, "bell", bell.options));
  const auto b = samples_of(synth_call(dir, "v23", v23.options));
  write_bytes(dir / "mono.raw", interleave({a}));
  write_bytes(dir / "stereo.raw", interleave({a, b}));
  // The same call at 16 kHz: the device's rate, resampled to 8 kHz.
  std::vector<float> x(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) x[i] = static_cast<float>(a[i]) / 32768.0f;
  std::vector<int16_t> wide;
  for (const float v : tessic::audio::resample(x, 8000, 16000)) wide.push_back(tessic::audio::float_to_pcm(v));
  write_bytes(dir / "wide.raw", interleave({wide}, 16000));
  const std::string env = alsa_config(
      dir, {{"mono", dir / "mono.raw"}, {"stereo", dir / "stereo.raw"}, {"wide", dir / "wide.raw"}});

  struct listen_case {
    const char* label;
    std::vector<std::string> args;
    std::vector<const live_call*> lines;
  };
  const listen_case cases[] = {
      {"one line", {"--device", "mono"}, {&bell}},
      {"two lines", {"--device", "stereo", "--lines", "2"}, {&bell, &v23}},
      {"channels as lines", {"--device", "stereo", "--channels-as-lines", "--channels", "2"}, {&bell, &v23}},
      {"first of two channels", {"--device", "stereo", "--lines", "1", "--channels", "2"}, {&bell}},
      {"16 kHz device", {"--device", "wide", "--rate", "16000"}, {&bell}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"listen", "--json", "--duration", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const int line = static_cast<int>(i) + 1;
      SCOPED_TRACE(line);
      // A plug-in first, at the start of the line's audio.
      const auto plug = of_line(lines, line, "line_event");
      ASSERT_EQ(plug.size(), 1u);
      EXPECT_EQ(plug[0].at("name"), "plug-in");
      EXPECT_EQ(plug[0].at("time"), 0.0);
      const auto ids = of_line(lines, line, "caller_id");
      ASSERT_EQ(ids.size(), 1u) << r.out;
      EXPECT_EQ(ids[0].at("bytes"), tessic::callerid::hex_bytes(c.lines[i]->message));
      EXPECT_EQ(ids[0].at("status"), "ok");
      EXPECT_GT(ids[0].at("time").get<double>(), 0.5);
      EXPECT_EQ(keys_on(lines, line), c.lines[i]->keys);
      const std::string wall = ids[0].at("wall_time");
      EXPECT_EQ(wall.size(), 24u) << wall;  // 2026-12-24T05:56:18.353Z
      EXPECT_EQ(wall.back(), 'Z');
      const auto summary = of_line(lines, line, "summary");
      ASSERT_EQ(summary.size(), 1u);
      EXPECT_EQ(summary[0].at("ok"), true);
      EXPECT_EQ(summary[0].at("blocks"), 200);
      EXPECT_EQ(summary[0].at("caller_ids_ok"), 1);
      EXPECT_EQ(summary[0].at("dtmf"), c.lines[i]->keys);
      EXPECT_EQ(summary[0].at("overruns"), 0);
    }
    EXPECT_TRUE(of_line(lines, static_cast<int>(c.lines.size()) + 1, "summary").empty());
  }

  // The timeline names the line and the clock before each event.
  const run_result text = run({"listen", "--device", "stereo", "--lines", "2", "--duration", "4"}, "", env);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* want : {"line 1  ", "caller ID  mdmf, checksum ok", "caller ID  sdmf, checksum ok",
                           "number     0123456789", "line 2 summary: 4.00 s; 1 caller ID message(s), 1 valid"})
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
}

// A FIFO as the device's infile: the audio flows when the test writes it.
struct paced_device {
  fs::path fifo;
  int fd = -1;
  explicit paced_device(const fs::path& path, bool make = true) : fifo(path) {
    if (make) {
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
  }
  // Waits (at most 20 s) until the program opens the device.
  void open() {
    for (int i = 0; i < 2000 && fd < 0; ++i) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO while no one reads
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the program never opened the device";
    ::fcntl(fd, F_SETFL, 0);
  }
  // Writes in pieces of 12 periods (atomic in a pipe); fails when the
  // program stops reading for 20 s.
  void write(const std::string& bytes) const {
    for (std::size_t done = 0; done < bytes.size();) {
      pollfd p{fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the program stopped reading the device";
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 3840));
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Waits (at most 20 s) until the program has read everything written, and
  // a moment more for it to handle the last period.
  void drain() const {
    int left = 1;
    for (int i = 0; i < 2000 && left > 0; ++i) {
      ASSERT_EQ(::ioctl(fd, FIONREAD, &left), 0);
      if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, 0) << "the program stopped reading the device";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The end of the audio: the device then gives silence.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~paced_device() { close(); }
};

TEST(CliListen, EventsFromReachTheirLine) {
  const fs::path dir = scratch_dir();
  const auto call = samples_of(synth_call(dir, "call", {"--number", "5550100", "--dtmf", "7"}));
  paced_device device(dir / "audio.fifo");
  const fs::path events = dir / "events.fifo";
  ASSERT_EQ(::mkfifo(events.c_str(), 0600), 0);
  const std::string env = alsa_config(dir, {{"line", device.fifo}});
  background listen(dir, {"listen", "--json", "--device", "line", "--lines", "2", "--duration", "4",
                          "--events-from", events.string()}, env);
  device.open();
  // The events FIFO, once the program reads it; one writer comes and goes.
  paced_device feed(events, false);
  feed.open();
  feed.write("# line 2 has its handset lifted before the call\n2 hook-off\n3 ring\n1 ringing\n1 ring\n");
  // The events must be read before the call's audio starts.
  feed.drain();
  feed.close();
  device.write(interleave({call, call}));
  device.close();
  ASSERT_EQ(listen.wait(), 0) << read_text(listen.err);
  const auto lines = json_lines(read_text(listen.out));
  const auto names = [&](int line) {
    std::vector<std::string> n;
    for (const auto& j : of_line(lines, line, "line_event")) n.push_back(j.at("name"));
    return n;
  };
  EXPECT_EQ(names(1), (std::vector<std::string>{"plug-in", "ring"}));
  EXPECT_EQ(names(2), (std::vector<std::string>{"plug-in", "hook-off"}));
  // Off hook, line 2 decodes no on-hook caller ID; both hear the key.
  EXPECT_EQ(of_line(lines, 1, "caller_id").size(), 1u);
  EXPECT_EQ(of_line(lines, 2, "caller_id").size(), 0u);
  EXPECT_EQ(keys_on(lines, 1), "7");
  EXPECT_EQ(keys_on(lines, 2), "7");
  const std::string err = read_text(listen.err);
  EXPECT_NE(err.find(":3: line '3' is not a line number from 1 to 2 (ignored)"), std::string::npos) << err;
  EXPECT_NE(err.find(":4: unknown event 'ringing'"), std::string::npos) << err;
}

TEST(CliListen, CallerIdCommandGetsTheFieldsAsPlainBytes) {
  const fs::path dir = scratch_dir();
  const fs::path marker = dir / "pwned";
  const std::string number = "$(touch " + marker.string() + ");`touch " + marker.string() + "`";
  const std::string name = "a'b\"c;d\n|e&";
  const auto evil = samples_of(synth_call(dir, "evil", {"--number", number, "--name", name}));
  const auto plain = samples_of(synth_call(dir, "plain", {"--number", "5550199", "--name", "SECOND", "--sdmf"}));
  std::vector<int16_t> two_calls = evil;
  two_calls.insert(two_calls.end(), plain.begin(), plain.end());
  write_bytes(dir / "calls.raw", interleave({two_calls}));
  const std::string env = alsa_config(dir, {{"calls", dir / "calls.raw"}});
  const double seconds = static_cast<double>(two_calls.size() + 8000) / 8000.0;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", std::floor(seconds * 50.0) / 50.0);

  // Each run writes its environment, NUL-separated, to a file of its own,
  // and the descriptors it was given (as ls, which holds /proc/self/fd open).
  const fs::path dump = dir / "dump.sh";
  std::ofstream(dump) << "#!/bin/sh\nenv -0 > \"$1/env.$2.$$\"\nexec ls -l /proc/self/fd > \"$1/fds.$$\"\n";
  fs::permissions(dump, fs::perms::owner_all);
  // Variables of field names given to listen itself never reach the program:
  // the SDMF message has no name, and no absence reason.
  const run_result r = run({"listen", "--json", "--device", "calls", "--duration", duration, "--on-caller-id",
                            dump.string(), dir.string(), "literal arg"},
                           "", env + " TESSIC_NAME=inherited TESSIC_NUMBER_ABSENCE=inherited");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(marker));
  std::vector<std::map<std::string, std::string>> runs;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().filename().string().rfind("env.literal arg.", 0) != 0) continue;
    std::map<std::string, std::string> vars;
    std::istringstream in(read_text(f.path()));
    for (std::string kv; std::getline(in, kv, '\0');)
      if (kv.rfind("TESSIC_", 0) == 0) vars[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    runs.push_back(vars);
  }
  ASSERT_EQ(runs.size(), 2u) << r.err;
  // Only standard input, output and error reach the program: nothing of the
  // capture (its input file) or of listen itself. (The shell may keep its
  // script open, and ls the folder it lists.)
  std::size_t listings = 0;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().filename().string().rfind("fds.", 0) != 0) continue;
    ++listings;
    std::istringstream in(read_text(f.path()));
    for (std::string line; std::getline(in, line);) {
      const auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
      const std::string target = line.substr(arrow + 4);
      if (fd == "0" || fd == "1" || fd == "2") continue;
      if (target.rfind("/proc/", 0) == 0 && target.ends_with("/fd")) continue;
      EXPECT_EQ(target, dump.string()) << "descriptor " << fd << " reached the program";
    }
  }
  EXPECT_EQ(listings, 2u);
  std::sort(runs.begin(), runs.end(), [](auto& x, auto& y) { return x["TESSIC_TYPE"] < y["TESSIC_TYPE"]; });
  EXPECT_EQ(runs[0]["TESSIC_NUMBER"], number);
  EXPECT_EQ(runs[0]["TESSIC_NAME"], name);
  EXPECT_EQ(runs[0]["TESSIC_DATETIME"], "03141592");
  EXPECT_EQ(runs[0]["TESSIC_STATUS"], "ok");
  EXPECT_EQ(runs[0]["TESSIC_LINE"], "1");
  EXPECT_EQ(runs[0]["TESSIC_MESSAGE"], tessic::callerid::hex_bytes(tessic::synth::mdmf_message()
                                                                         .date_time("03141592")
                                                                         .number(number)
                                                                         .name(name)
                                                                         .bytes()));
  EXPECT_EQ(runs[1]["TESSIC_TYPE"], "sdmf");
  EXPECT_EQ(runs[1]["TESSIC_NUMBER"], "5550199");
  EXPECT_EQ(runs[1]["TESSIC_NAME"], "");  // an SDMF message has none
  EXPECT_EQ(runs[0].count("TESSIC_NUMBER_ABSENCE") + runs[1].count("TESSIC_NUMBER_ABSENCE"), 0u);
  const auto summary = json_lines(r.out).back();
  EXPECT_EQ(summary.at("commands"), (json{{"started", 2}, {"failed", 0}, {"skipped", 0}}));
}

// The timeline on a terminal: a folder's name shown escaped, as analyze shows
// its files, so that an escape sequence in it is not a terminal command.
TEST(CliListen, TimelineShowsTheLevelledCopyEscaped) {
  const fs::path dir = scratch_dir();
  write_bytes(dir / "quiet.raw", interleave({std::vector<int16_t>(8000, 0)}));
  const std::string env = alsa_config(dir, {{"quiet", dir / "quiet.raw"}});
  const fs::path out = dir / "out\x1b]0;owned\x07";
  const run_result r = run({"listen", "--device", "quiet", "--duration", "0.5", "--out-dir", out.string()}, "", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("levelled copy: " + (dir / "out\\x1b]0;owned\\x07").string() + "/line-1-"), std::string::npos)
      << r.out;
}

TEST(CliListen, HangingOrFailingCommandCostsNoEvents) {
  const fs::path dir = scratch_dir();
  const auto first = samples_of(synth_call(dir, "first", {"--number", "111", "--dtmf", "12"}));
  const auto second = samples_of(synth_call(dir, "second", {"--number", "222", "--dtmf", "34"}));
  std::vector<int16_t> calls = first;
  calls.insert(calls.end(), second.begin(), second.end());
  paced_device device(dir / "audio.fifo");
  const std::string env = alsa_config(dir, {{"line", device.fifo}});
  struct command_case {
    std::vector<std::string> command;
    const char* stderr_says;
  };
  for (const command_case& c : {command_case{{"sleep", "600"}, "still running at the stop; stopped"},
                                command_case{{"false"}, "exited with status 1"},
                                command_case{{(dir / "no-such-program").string()}, "cannot run: No such file"}}) {
    SCOPED_TRACE(c.command[0]);
    fs::remove(device.fifo);
    paced_device fresh(device.fifo);
    std::vector<std::string> args{"listen", "--json", "--device", "line", "--on-caller-id"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    background listen(dir, args, env);
    fresh.open();
    fresh.write(interleave({calls}));
    // Every event of both calls comes while the first command still hangs.
    ASSERT_TRUE(listen.wait_for_output("\"key\":\"4\"")) << read_text(listen.out) << read_text(listen.err);
    ::kill(listen.pid, SIGTERM);
    EXPECT_EQ(listen.wait(), 0) << read_text(listen.err);
    const auto lines = json_lines(read_text(listen.out));
    EXPECT_EQ(keys_on(lines, 1), "1234");
    const auto ids = of_line(lines, 1, "caller_id");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1].at("fields").at("number"), "222");
    const auto summary = of_line(lines, 1, "summary").at(0);
    EXPECT_EQ(summary.at("commands").at("failed"), 2);
    EXPECT_EQ(summary.at("commands").at("skipped"), 0);
    EXPECT_NE(read_text(listen.err).find(c.stderr_says), std::string::npos) << read_text(listen.err);
    EXPECT_NE(read_text(listen.err).find("stopped by SIGTERM"), std::string::npos);
  }
}

TEST(CliListen, StopBySignalLeavesValidLevelledCopies) {
  const fs::path dir = scratch_dir();
  auto call = samples_of(synth_call(dir, "call", {"--number", "5550123", "--dtmf", "99"}));
  call.resize((call.size() + 159) / 160 * 160);  // whole blocks: the device gives no more until stopped
  const fs::path out = dir / "levelled";
  paced_device device(dir / "audio.fifo");
  const std::string env = alsa_config(dir, {{"line", device.fifo}});
  background listen(dir, {"listen", "--json", "--device", "line", "--lines", "2", "--out-dir", out.string()}, env);
  device.open();
  device.write(interleave({call, call}, 0));
  device.drain();
  ASSERT_TRUE(listen.wait_for_output("\"key\":\"9\"", 4)) << read_text(listen.out) << read_text(listen.err);
  // A copy taken while it is written is a valid WAV of what was written so far.
  std::vector<fs::path> copies;
  for (const auto& f : fs::directory_iterator(out)) copies.push_back(f.path());
  std::sort(copies.begin(), copies.end());
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].filename().string().rfind("line-1-", 0), 0u);
  fs::copy_file(copies[0], dir / "cut.wav");
  const auto cut = tessic::audio::read_line_audio((dir / "cut.wav").string());
  EXPECT_GT(cut.samples.size(), 2u * 8000u);
  EXPECT_LE(cut.samples.size(), call.size());

  // Twice at once, as timeout(1) sends it to the program and its group: one stop.
  ::kill(listen.pid, SIGINT);
  ::kill(listen.pid, SIGINT);
  ASSERT_EQ(listen.wait(), 0) << read_text(listen.err);
  const auto lines = json_lines(read_text(listen.out));
  for (int line = 1; line <= 2; ++line) {
    const auto summary = of_line(lines, line, "summary");
    ASSERT_EQ(summary.size(), 1u) << read_text(listen.out);
    const std::size_t blocks = summary[0].at("blocks");
    // The file plugin may serve a period of silence before the first write.
    EXPECT_GE(blocks, call.size() / 160);
    EXPECT_LE(blocks, call.size() / 160 + 1);
    EXPECT_EQ(summary[0].at("dtmf"), "99");
    // The finished copy: the levelled blocks, every one of them.
    const auto copy = tessic::audio::read_line_audio(summary[0].at("output").get<std::string>());
    EXPECT_EQ(copy.samples.size(), blocks * 160);
    EXPECT_EQ(copy.source.sample_rate, 8000);
  }
  EXPECT_NE(read_text(listen.err).find("stopped by SIGINT"), std::string::npos);

  // A second run never replaces the first one's copies.
  const run_result again = run({"listen", "--device", "none"}, "", env);
  EXPECT_EQ(again.status, 1);
}

// The environment that preloads the fault shim: the CALLth read of the
// device fails with -ERRNO, for each CALL=ERRNO of the list. Sanitizer
// runtimes let the shim come before them.
std::string with_faults(const std::string& alsa_env, const std::string& faults, const fs::path& trace = {}) {
  std::string asan = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) asan = std::string(given) + ":" + asan;
  // Qualified: std::quoted would be found through the arguments otherwise.
  namespace t = tessic::testing;
  return alsa_env + " LD_PRELOAD=" + t::quoted(TESSIC_ALSA_FAULT_SHIM) + " TESSIC_ALSA_FAULTS=" + t::quoted(faults) +
         " ASAN_OPTIONS=" + t::quoted(asan) +
         (trace.empty() ? std::string() : " TESSIC_ALSA_FAULT_TRACE=" + t::quoted(trace.string()));
}

// One entry of such a list (after a "w", of the waits for the device).
std::string fault(long call, int code) { return std::to_string(call) + "=" + std::to_string(code); }
// An entry for the CALLth and every later call (after an "r", of the resumes;
// after a "p", of the prepares once reading has begun).
std::string fault_from(long call, int code) { return std::to_string(call) + "-=" + std::to_string(code); }

// Two lines of synthesised calls on a stereo device, and what listen makes
// of them with no fault.
struct faulty_device {
  fs::path dir;
  std::string env;
  std::vector<json> clean;

  faulty_device() : dir(scratch_dir()) {
    const auto a = samples_of(synth_call(dir, "a", {"--number", "5551234", "--dtmf", "12"}));
    const auto b = samples_of(synth_call(dir, "b", {"--standard", "v23", "--number", "0123456", "--dtmf", "34"}));
    write_bytes(dir / "stereo.raw", interleave({a, b}, 16000));
    env = alsa_config(dir, {{"stereo", dir / "stereo.raw"}});
    const run_result r = run({"listen", "--json", "--device", "stereo", "--lines", "2", "--duration", "4"}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    clean = json_lines(r.out);
  }
};

// Lost periods (a reader that fell behind, or a machine that slept) are
// told, counted in every line's summary and listened past; the events'
// times count the audio received.
// Each stop signal ends listening cleanly: the open messages and keys
// written, then the summary, exit 0. SIGHUP (a closed terminal or session)
// too, which would otherwise end the program at once and lose them.
TEST(CliListen, EveryStopSignalStopsCleanly) {
  const fs::path dir = scratch_dir();
  auto call = samples_of(synth_call(dir, "call", {"--number", "5550123", "--dtmf", "4"}));
  call.resize((call.size() + 159) / 160 * 160);
  struct signal_case {
    int sig;
    const char* name;
  };
  for (const signal_case c : {signal_case{SIGTERM, "SIGTERM"}, signal_case{SIGHUP, "SIGHUP"},
                              signal_case{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(c.name);
    const fs::path run_dir = dir / c.name;
    fs::create_directories(run_dir);
    paced_device device(run_dir / "audio.fifo");
    const std::string env = alsa_config(run_dir, {{"line", device.fifo}});
    background listen(run_dir, {"listen", "--json", "--device", "line", "--out-dir", (run_dir / "out").string()}, env);
    device.open();
    device.write(interleave({call}, 0));
    device.drain();
    ASSERT_TRUE(listen.wait_for_output("\"key\":\"4\"")) << read_text(listen.out) << read_text(listen.err);
    ::kill(listen.pid, c.sig);
    EXPECT_EQ(listen.wait(), 0) << read_text(listen.err);
    const auto lines = json_lines(read_text(listen.out));
    ASSERT_EQ(of_line(lines, 1, "summary").size(), 1u) << read_text(listen.out);
    EXPECT_EQ(of_line(lines, 1, "summary")[0].at("dtmf"), "4");
    EXPECT_NE(read_text(listen.err).find(std::string("stopped by ") + c.name), std::string::npos)
        << read_text(listen.err);
  }
}

TEST(CliListen, OverrunsAreCountedAndListeningGoesOn) {
  faulty_device device;
  ASSERT_EQ(of_line(device.clean, 1, "caller_id").size(), 1u);
  ASSERT_EQ(of_line(device.clean, 2, "caller_id").size(), 1u);
  struct overrun_case {
    const char* label;
    std::string faults;  // two of them at the start, before the calls
    double lost;         // seconds of audio they take
  };
  const overrun_case cases[] = {
      {"overruns", fault(2, EPIPE) + "," + fault(4, EPIPE), 0.04},
      {"suspends", fault(2, ESTRPIPE) + "," + fault(4, ESTRPIPE), 0.04},
      {"both", fault(2, EPIPE) + "," + fault(4, ESTRPIPE), 0.04},
      // A device still waking refuses to resume for a while (three tries here).
      {"suspends, slow to resume", fault(2, ESTRPIPE) + ",r1-3=" + std::to_string(EAGAIN) + "," + fault(4, ESTRPIPE),
       0.04},
      // Found by the wait for the device: here the fault takes no period.
      {"overruns while waiting", "w" + fault(2, EPIPE) + ",w" + fault(4, EPIPE), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const run_result r = run({"listen", "--json", "--device", "stereo", "--lines", "2", "--duration", "4"}, "",
                             with_faults(device.env, c.faults));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stereo: overrun, audio lost (1 so far); capturing again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stereo: overrun, audio lost (2 so far); capturing again"), std::string::npos) << r.err;
    const auto lines = json_lines(r.out);
    for (int line = 1; line <= 2; ++line) {
      SCOPED_TRACE(line);
      const auto ids = of_line(lines, line, "caller_id");
      const auto want = of_line(device.clean, line, "caller_id");
      ASSERT_EQ(ids.size(), 1u) << r.out;
      EXPECT_EQ(ids[0].at("bytes"), want[0].at("bytes"));
      EXPECT_NEAR(ids[0].at("time").get<double>(), want[0].at("time").get<double>() - c.lost, 1e-9);
      EXPECT_EQ(keys_on(lines, line), keys_on(device.clean, line));
      const auto summary = of_line(lines, line, "summary");
      ASSERT_EQ(summary.size(), 1u);
      EXPECT_EQ(summary[0].at("ok"), true);
      EXPECT_EQ(summary[0].at("overruns"), 2);
      EXPECT_EQ(summary[0].at("blocks"), 200);
    }
  }
  // The timeline's summaries count them too.
  const run_result text = run({"listen", "--device", "stereo", "--lines", "2", "--duration", "4"}, "",
                              with_faults(device.env, fault(3, EPIPE)));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("line 2 summary: 4.00 s; 1 caller ID message(s), 1 valid; 2 key(s) \"34\"; 1 overrun(s)"),
            std::string::npos)
      << text.out;
}

// A device that goes away, or fails for good, mid-call: its error on
// standard error, the events so far, every line's summary with the error,
// and exit status 1.
TEST(CliListen, LostDeviceEndsWithSummariesAndStatus1) {
  faulty_device device;
  // The read after the last event of the clean run: the calls are decoded by then.
  double last = 0;
  for (const auto& j : device.clean)
    if (j.value("event", "") != "summary") last = std::max(last, j.at("time").get<double>());
  const long fail_at = std::lround(last * 50) + 10;
  ASSERT_LT(fail_at, 190);
  struct lost_case {
    const char* label;
    std::string faults;
    std::string error;
    int overruns;
    int lost;  // periods an overrun took before the failing read
  };
  const std::string gone = "the capture device is gone (No such device)";
  const lost_case cases[] = {
      {"unplugged", fault(fail_at, ENODEV), gone, 0, 0},
      {"unplugged while waiting", "w" + fault(fail_at, ENODEV), gone, 0, 0},
      {"failed", fault(fail_at, EIO), "capture failed: Input/output error", 0, 0},
      {"overrun, then unplugged", fault(5, EPIPE) + "," + fault(fail_at, ENODEV), gone, 1, 1},
      // Ready, yet no frames, read after read: lost after a bounded wait, not spun on.
      {"stalled", fault_from(fail_at, 0), "the capture device stalled (ready, but no audio for 2 s)", 0, 0},
      // Losses the device could not come back from are counted too.
      {"overrun, and cannot run again", fault(fail_at, EPIPE) + ",p" + fault_from(1, EIO),
       "overrun, and the capture could not run again: Input/output error", 1, 0},
      {"suspended, never resumes", fault(fail_at, ESTRPIPE) + ",r" + fault_from(1, EAGAIN) + ",p" + fault_from(1, EIO),
       "the capture device did not resume after a suspend (refused for 5 s): Input/output error", 1, 0},
      {"suspended, cannot start afresh", fault(fail_at, ESTRPIPE) + ",r" + fault_from(1, ENOSYS) + ",p" +
       fault_from(1, EIO), "the capture device did not resume after a suspend: Input/output error", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No --duration: only the fault ends the run (or the bounded wait does).
    background listen(device.dir, {"listen", "--json", "--device", "stereo", "--lines", "2"},
                      with_faults(device.env, c.faults));
    ASSERT_EQ(listen.wait(), 1) << read_text(listen.err);
    const std::string err = read_text(listen.err);
    EXPECT_NE(err.find("tessic-vtool: listen: stereo: " + c.error + "\n"), std::string::npos) << err;
    const auto lines = json_lines(read_text(listen.out));
    for (int line = 1; line <= 2; ++line) {
      SCOPED_TRACE(line);
      EXPECT_EQ(of_line(lines, line, "caller_id").size(), 1u);
      EXPECT_EQ(keys_on(lines, line), keys_on(device.clean, line));
      const auto summary = of_line(lines, line, "summary");
      ASSERT_EQ(summary.size(), 1u) << read_text(listen.out);
      EXPECT_EQ(summary[0].at("ok"), false);
      EXPECT_EQ(summary[0].at("error"), c.error);
      EXPECT_EQ(summary[0].at("overruns"), c.overruns);
      // Every period before the failing one, less those an overrun took.
      EXPECT_EQ(summary[0].at("blocks"), fail_at - 1 - c.lost);
    }
    EXPECT_EQ(lines.back().at("event"), "summary");
  }
  // A stop signal ends the wait for a suspended device to resume.
  {
    std::size_t events = 0;
    for (const auto& j : device.clean) events += j.value("event", "") != "summary";
    const fs::path trace = device.dir / "faults.trace";
    background listen(device.dir, {"listen", "--json", "--device", "stereo", "--lines", "2"},
                      with_faults(device.env, fault(fail_at, ESTRPIPE) + ",r" + fault_from(1, EAGAIN), trace));
    // The suspend comes a few periods after the last event; the signal once
    // the device has refused to resume at least once.
    ASSERT_TRUE(listen.wait_for_output("\"wall_time\"", events)) << read_text(listen.out);
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
      waiting = read_text(trace).find("\nr1=") != std::string::npos;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << read_text(trace);
    ::kill(listen.pid, SIGINT);
    ASSERT_EQ(listen.wait(), 0) << read_text(listen.err);
    const std::string err = read_text(listen.err);
    EXPECT_NE(err.find("stopped by SIGINT"), std::string::npos) << err;
    const auto lines = json_lines(read_text(listen.out));
    for (int line = 1; line <= 2; ++line) {
      const auto summary = of_line(lines, line, "summary");
      ASSERT_EQ(summary.size(), 1u) << read_text(listen.out);
      EXPECT_EQ(summary[0].at("ok"), true);
      EXPECT_EQ(summary[0].at("overruns"), 1);
      EXPECT_EQ(summary[0].at("blocks"), fail_at - 1);
    }
  }
  // The timeline ends with the error under each summary.
  const run_result text = run({"listen", "--device", "stereo", "--lines", "2", "--duration", "4"}, "",
                              with_faults(device.env, fault(fail_at, ENODEV)));
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("line 2 summary: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  error: the capture device is gone (No such device)\n"), std::string::npos) << text.out;
}

TEST(CliListen, BadDevicesAndOptionsAreRefused) {
  const fs::path dir = scratch_dir();
  write_bytes(dir / "silence.raw", std::string(3200, '\0'));
  const std::string env = alsa_config(dir, {{"line", dir / "silence.raw"}});
  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const bad_case cases[] = {
      {{"--device", "no_such_device"}, 1, "cannot open capture device 'no_such_device'"},
      {{"--device", "no_such_device"}, 1, "'arecord -l' lists the capture devices"},
      {{"--device", "line", "--channels-as-lines"}, 1, "say how many with --channels N"},
      {{"--device", "line", "--lines", "2", "--channels", "1"}, 2, "need at least as many channels"},
      {{"--device", "line", "--lines", "2", "--channels-as-lines"}, 2, "give one of them"},
      {{"--device", "line", "--events-from", (dir / "none").string()}, 1, "--events-from"},
      {{"--device", "line", "--rate", "0"}, 2, "--rate"},
      // A source that cannot be opened stops listen before any copy is made.
      {{"--device", "line", "--lines", "2", "--channels", "2", "--out-dir", (dir / "copies").string(),
        "--events-from", (dir / "none").string()},
       1, "--events-from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"listen", "--json", "--duration", "0.2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args, "", env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(!fs::exists(dir / "copies") || fs::is_empty(dir / "copies")) << "copies left behind";
  }
}

}  // namespace

namespace {

// --mask-dtmf live: the copy is the unmasked live copy with each key's span
// silenced, every key the file analysis masks is masked, and the copy holds
// no key any more.
TEST(CliListen, MaskDtmfSilencesTheKeysLive) {
  const fs::path dir = scratch_dir();
  const std::string card = "4111111111111111";
  const fs::path wav = synth_call(dir, "call", {"--number", "5550123", "--dtmf", card});
  write_bytes(dir / "mono.raw", interleave({samples_of(wav)}));
  const std::string env = alsa_config(dir, {{"mono", dir / "mono.raw"}});
  const auto listen_to = [&](const fs::path& out, bool mask) {
    std::vector<std::string> args{"listen", "--json", "--device", "mono", "--duration", "8", "--out-dir", out.string()};
    if (mask) args.push_back("--mask-dtmf");
    const run_result r = run(args, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    return of_line(json_lines(r.out), 1, "summary").at(0);
  };
  const json plain = listen_to(dir / "plain", false);
  const json masked = listen_to(dir / "masked", true);
  EXPECT_FALSE(plain.contains("masked"));
  EXPECT_EQ(masked.at("dtmf"), card);
  const auto u = samples_of(plain.at("output").get<std::string>());
  const auto m = samples_of(masked.at("output").get<std::string>());
  ASSERT_EQ(m.size(), u.size());  // every block, none held back at the end
  std::vector<bool> inside(m.size(), false);
  for (const auto& sp : masked.at("masked"))
    for (auto i = static_cast<std::size_t>(std::llround(sp.at(0).get<double>() * 8000));
         i < static_cast<std::size_t>(std::llround(sp.at(1).get<double>() * 8000)) && i < m.size(); ++i)
      inside[i] = true;
  std::size_t differ = 0, loud = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (inside[i])
      loud += m[i] != 0;
    else
      differ += m[i] != u[i];
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_EQ(loud, 0u);
  // The keys' tones as the file analysis finds them lie inside the live spans
  // (its spans less their 20 ms margins).
  const run_result offline = run({"analyze", "--json", "--out-dir", (dir / "offline").string(), "--mask-dtmf",
                                  wav.string()});
  ASSERT_EQ(offline.status, 0) << offline.err;
  const auto off_spans = json_lines(offline.out).back().at("masked");
  ASSERT_EQ(off_spans.size(), card.size() + 0u);
  for (const auto& sp : off_spans)
    for (auto i = static_cast<std::size_t>(std::llround(sp.at(0).get<double>() * 8000)) + 160;
         i + 160 < static_cast<std::size_t>(std::llround(sp.at(1).get<double>() * 8000)); ++i)
      ASSERT_TRUE(inside[i]) << i;
  // Analysed again, the live copy has no key.
  const run_result again = run({"analyze", "--json", masked.at("output").get<std::string>()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json_lines(again.out).back().at("dtmf"), "");
  EXPECT_EQ(run({"listen", "--device", "mono", "--mask-dtmf"}, "", env).status, 2);  // needs --out-dir
}

}  // namespace

namespace {

// Live masking leaves no key for multimon-ng either: the recordings of the
// file analysis's test one after the other on one line, captured at 8 kHz
// and at 16 kHz (converted as it comes).
TEST(CliListen, MaskDtmfLeavesNoKeyForAnIndependentEar) {
  const fs::path dir = scratch_dir();
  std::vector<int16_t> line;
  std::size_t cases = 0;
  for (const auto& c : ear_cases())
    if (c.rate == 8000) {
      line.insert(line.end(), c.pcm.begin(), c.pcm.end());
      ++cases;
    }
  tessic::audio::write_line_wav((dir / "line.wav").string(), line);
  const std::string before = multimon_keys(dir / "line.wav");
  EXPECT_GE(before.size(), cases * 6);  // most of the keys, at twist multimon-ng hears
  write_bytes(dir / "line.raw", interleave({line}));
  const std::string to16k = "sox " + quoted((dir / "line.wav").string()) + " -t raw -r 16000 -e signed -b 16 " +
                            quoted((dir / "line16k.raw").string());
  ASSERT_EQ(std::system(to16k.c_str()), 0) << to16k;
  const std::string env = alsa_config(dir, {{"line", dir / "line.raw"}, {"line16k", dir / "line16k.raw"}});
  for (const char* device : {"line", "line16k"}) {
    SCOPED_TRACE(device);
    const bool wide = std::string(device) == "line16k";
    const run_result r = run({"listen", "--json", "--device", device, "--rate", wide ? "16000" : "8000", "--duration",
                              std::to_string(static_cast<double>(line.size()) / 8000.0 + 0.5), "--out-dir",
                              (dir / device).string(), "--mask-dtmf"},
                             "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    const json summary = of_line(json_lines(r.out), 1, "summary").at(0);
    const fs::path copy = summary.at("output").get<std::string>();
    EXPECT_GE(samples_of(copy).size() + 160, line.size());
    EXPECT_EQ(multimon_keys(copy), "");
    const run_result again = run({"analyze", "--json", copy.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(json_lines(again.out).back().at("dtmf"), "");
  }
}

}  // namespace

namespace {

// A line's events as analyze prints them for the same audio, key for key and
// byte for byte and in the same order: by time, a caller ID sent as keys in
// front of its first key (a live line completes it after its last key), an
// FSK caller ID at its carrier with the keys of the calls around it. Caller
// IDs sent as keys and burst diagnostics included.
TEST(CliListen, SameEventsAsAnalyzeWithDtmfCallerIdAndDiagnostics) {
  const fs::path dir = scratch_dir();
  struct same_case {
    const char* name;
    std::vector<std::vector<std::string>> calls;  // synth options of each call, one after the other
    std::vector<const char*> standards;           // of the caller IDs, in order
  };
  const same_case cases[] = {
      {"fsk", {{"--dtmf", "159", "--snr", "30"}}, {"fsk"}},
      {"dtmf", {{"--standard", "dtmf", "--dtmf", "26"}}, {"dtmf"}},
      {"dtmf_absent", {{"--standard", "dtmf", "--number", "O"}}, {"dtmf"}},
      {"keys_around_fsk",
       {{"--standard", "dtmf", "--dtmf", "26"}, {"--dtmf", "159", "--snr", "30"}, {"--standard", "v23", "--dtmf", "*0"},
        {"--standard", "dtmf", "--cid-variant", "d", "--number", "0123", "--dtmf", "4#"}},
       {"dtmf", "fsk", "fsk", "dtmf"}},
  };
  // The event lines as written, less what only one of the two writes (the
  // line and the clock; the file and the count of extra bytes).
  const auto event_lines = [](const std::string& out, std::initializer_list<const char*> drop) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (l.find(R"("event":"summary")") != std::string::npos) continue;
      for (const char* key : drop) {
        // "key":value with the comma after it (or before it, when last); a
        // string value holds no quote here, a number none of ,}.
        const std::string name = "\"" + std::string(key) + "\":";
        std::size_t from = l.find(name);
        if (from == std::string::npos) continue;
        std::size_t to = from + name.size();
        if (to < l.size() && l[to] == '"')
          to = l.find('"', to + 1) + 1;
        else
          while (to < l.size() && l[to] != ',' && l[to] != '}') ++to;
        if (to < l.size() && l[to] == ',')
          ++to;
        else if (from > 0 && l[from - 1] == ',')
          --from;
        l.erase(from, to - from);
      }
      lines.push_back(l);
    }
    return lines;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples;
    for (std::size_t n = 0; n < c.calls.size(); ++n) {
      const auto call = samples_of(synth_call(dir, std::string(c.name) + "-" + std::to_string(n), c.calls[n]));
      samples.insert(samples.end(), call.begin(), call.end());
    }
    // listen hears no line event, so analyze is given none either (no events
    // file beside the recording).
    const fs::path wav = dir / (std::string(c.name) + ".wav");
    tessic::audio::write_line_wav(wav.string(), samples);
    write_bytes(dir / (std::string(c.name) + ".raw"), interleave({samples}));
    const std::string env = alsa_config(dir, {{"mono", dir / (std::string(c.name) + ".raw")}});
    const std::size_t blocks = (samples.size() + 8000) / 160;
    const run_result live =
        run({"listen", "--json", "--device", "mono", "--duration", std::to_string(blocks / 50.0)}, "", env);
    ASSERT_EQ(live.status, 0) << live.err;
    const run_result file = run({"analyze", "--json", wav.string()});
    ASSERT_EQ(file.status, 0) << file.err;
    const auto live_events = event_lines(live.out, {"line", "wall_time"});
    const auto file_events = event_lines(file.out, {"file", "extra_bytes"});
    ASSERT_EQ(live_events.size(), file_events.size()) << live.out;
    for (std::size_t i = 0; i < live_events.size(); ++i) EXPECT_EQ(live_events[i], file_events[i]) << i;
    // The timeline text alike, line for line: listen's lines less the line's
    // number and the clock in front, analyze's between its header and its
    // summary.
    const run_result live_text =
        run({"listen", "--device", "mono", "--duration", std::to_string(blocks / 50.0)}, "", env);
    ASSERT_EQ(live_text.status, 0) << live_text.err;
    const run_result file_text = run({"analyze", wav.string()});
    ASSERT_EQ(file_text.status, 0) << file_text.err;
    std::vector<std::string> live_timeline, file_timeline;
    {
      std::istringstream in(live_text.out);
      const std::size_t head = std::string("line 1  00:00:00.000 ").size();
      for (std::string l; std::getline(in, l) && l.rfind("line 1 summary:", 0) != 0;)
        live_timeline.push_back(l.size() > head ? l.substr(head) : l);
    }
    {
      std::istringstream in(file_text.out);
      std::string l;
      std::getline(in, l);  // the file's header
      while (std::getline(in, l) && l.rfind("  summary:", 0) != 0) file_timeline.push_back(l);
    }
    ASSERT_EQ(live_timeline.size(), file_timeline.size()) << live_text.out;
    for (std::size_t i = 0; i < live_timeline.size(); ++i) EXPECT_EQ(live_timeline[i], file_timeline[i]) << i;
    // The same recording through a pipe: the same lines in the same order
    // (the summary's source says what came in).
    const run_result pipe = run({"analyze", "--json", "-"}, "cat " + quoted(wav.string()) + " |");
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    const auto by_name = json_lines(file.out), piped = json_lines(pipe.out);
    ASSERT_EQ(piped.size(), by_name.size());
    for (std::size_t i = 0; i + 1 < piped.size(); ++i) {
      json a = by_name[i], b = piped[i];
      EXPECT_EQ(b.at("file"), "-");
      a.erase("file");
      b.erase("file");
      EXPECT_EQ(b, a) << i;
    }
    std::vector<std::string> standards;
    for (const auto& j : of_line(json_lines(live.out), 1, "caller_id")) {
      standards.push_back(j.at("standard").get<std::string>());
      EXPECT_FALSE(j.at("diagnostics").is_null());
    }
    EXPECT_EQ(standards, std::vector<std::string>(c.standards.begin(), c.standards.end()));
  }
}

}  // namespace
