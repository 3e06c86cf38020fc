// analyze's inputs besides audio files by name: standard input, headerless
// telephony audio (by extension and by --raw), and --files-from lists.
#include "cli_test_support.h"

#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using namespace tessic::testing;

// The sample bytes of a file as libsndfile stores them (a WAV's data chunk).
std::string payload_of(const fs::path& wav) {
  // libsndfile expects the format field to be zero when a file is opened for reading, so the
  // struct is cleared first.
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << wav;
  // EXPECT_NE records the failure but carries on, and the ASSERT macros need a function returning
  // void, so the null handle has to be turned away here before it is read from.
  if (!f) return {};
  std::string bytes;
  char buf[4096];
  // sf_read_raw returns a byte count and gives 0 at the end. The append takes that count because
  // audio bytes may include zeros, which would end a C string early.
  for (sf_count_t n; (n = sf_read_raw(f, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  sf_close(f);
  return bytes;
}

// The stream is a temporary, closed and flushed at the end of the statement, so the bytes are
// handed over before a later run opens the file.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// What the tool reported for one input: each event without the input's name,
// and the summary's counts.
std::vector<json> events_without_name(const std::vector<json>& lines, const std::string& file) {
  std::vector<json> out;
  // Each event is copied because the erasures below change it while the caller's list stays whole.
  for (json j : lines) {
    if (j.value("file", "") != file) continue;
    j.erase("file");
    // These two members may differ between inputs that carry the same call, such as the channel
    // count under "source", so they would spoil the comparison.
    if (j.at("event") == "summary") {
      j.erase("source");
      j.erase("output");
    }
    out.push_back(j);
  }
  return out;
}

TEST(CliInputs, EveryInputOfTheSameCallGivesTheSameEvents) {
  const fs::path dir = scratch_dir();
  const std::vector<std::string> call{"--number", "5550123", "--name", "PIPE TEST", "--dtmf", "3#7"};
  const fs::path pcm = synth_call(dir, "pcm", call);
  auto with = [&](const char* enc) {
    auto o = call;
    o.insert(o.end(), {"--encoding", enc});
    return o;
  };
  const fs::path ulaw = synth_call(dir, "ulaw", with("ulaw"));
  const fs::path alaw = synth_call(dir, "alaw", with("alaw"));
  const fs::path flac = synth_call(dir, "flac", with("flac"));
  write_bytes(dir / "call.sln", payload_of(pcm));
  write_bytes(dir / "call.UL", payload_of(ulaw));
  write_bytes(dir / "call.pcmu", payload_of(ulaw));
  write_bytes(dir / "call.al", payload_of(alaw));
  write_bytes(dir / "call.alaw", payload_of(alaw));
  write_bytes(dir / "call.g711a", payload_of(alaw));
  // Big-endian stereo at 8 kHz: both channels the call, so the mean is the call.
  const std::string le = payload_of(pcm);
  std::string stereo_be;
  for (std::size_t i = 0; i + 1 < le.size(); i += 2)
    for (int c = 0; c < 2; ++c) stereo_be += {le[i + 1], le[i]};
  write_bytes(dir / "call.be", stereo_be);
  // A WAV as a streaming writer leaves it: sizes unknown (all ones) in the header.
  std::string streamed = read_text(pcm);
  const auto data = streamed.find("data");
  ASSERT_NE(data, std::string::npos);
  streamed.replace(4, 4, "\xff\xff\xff\xff");
  streamed.replace(data + 4, 4, "\xff\xff\xff\xff");
  write_bytes(dir / "streamed.wav", streamed);

  const std::string events = (dir / "pcm.events").string();
  struct input_case {
    const char* label;
    std::vector<std::string> args;  // after analyze --json --events F
    std::string input;              // shell fragment for standard input
    fs::path same_as;               // the WAV whose events it must give
    int channels;
  };
  const std::string cat_pcm = "cat " + quoted(pcm.string()) + " |";
  const input_case cases[] = {
      {"wav from a pipe", {"-"}, cat_pcm, pcm, 1},
      {"flac from a pipe", {"-"}, "cat " + quoted(flac.string()) + " |", pcm, 1},
      {"wav of unknown length from a pipe", {"-"}, "cat " + quoted((dir / "streamed.wav").string()) + " |", pcm, 1},
      {".sln", {(dir / "call.sln").string()}, "", pcm, 1},
      {".sln from a pipe with --raw", {"--raw", "s16le", "--rate", "8000", "-"},
       "cat " + quoted((dir / "call.sln").string()) + " |", pcm, 1},
      {".UL (case ignored)", {(dir / "call.UL").string()}, "", ulaw, 1},
      {".pcmu", {(dir / "call.pcmu").string()}, "", ulaw, 1},
      {".al", {(dir / "call.al").string()}, "", alaw, 1},
      {".alaw", {(dir / "call.alaw").string()}, "", alaw, 1},
      {"--raw alaw on any name", {"--raw", "alaw", "--rate", "8000", (dir / "call.g711a").string()}, "", alaw, 1},
      {"--raw without --rate: 8000 Hz", {"--raw", "alaw", (dir / "call.g711a").string()}, "", alaw, 1},
      {"--raw s16be, 2 channels", {"--raw", "s16be", "--rate", "8000", "--channels", "2",
                                   (dir / "call.be").string()}, "", pcm, 2},
  };
  std::map<fs::path, std::vector<json>> reference;
  for (const fs::path& wav : {pcm, ulaw, alaw}) {
    const run_result r = run({"analyze", "--json", "--events", events, wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    reference[wav] = events_without_name(json_lines(r.out), wav.string());
    ASSERT_GE(reference[wav].size(), 8u);  // line events, one caller ID, three keys, summary
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"analyze", "--json", "--events", events};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    EXPECT_EQ(events_without_name(lines, c.args.back()), reference.at(c.same_as));
    EXPECT_EQ(lines.back().at("source").at("channels"), c.channels);
  }
}

TEST(CliInputs, HeaderlessAtAnotherRateIsResampled) {
  const fs::path dir = scratch_dir();
  const fs::path pcm = synth_call(dir, "pcm", {"--dtmf", "80"});
  const auto line = tessic::audio::read_line_audio(pcm.string());
  std::vector<float> x(line.samples.size());
  // Dividing by 32768 maps 16-bit samples to -1.0 up to just under 1.0: 16384 becomes 0.5.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(line.samples[i]) / 32768.0f;
  std::string bytes;
  for (const float v : tessic::audio::resample(x, 8000, 16000)) {
    const int16_t s = tessic::audio::float_to_pcm(v);
    // Low byte first: 0x1234 is written as 34 12, and -2 as FE FF.
    bytes += {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
  }
  write_bytes(dir / "wide.sln16", bytes);
  // Neither --raw nor --rate is given, so the extension alone has to tell the tool the format and
  // the 16000 Hz rate.
  const run_result r = run({"analyze", "--json", (dir / "wide.sln16").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  EXPECT_EQ(lines.back().at("dtmf"), "80");
  EXPECT_EQ(lines.back().at("caller_ids_ok"), 1);
  // The summary reports the rate of the input, not the 8000 Hz of the call it was made from.
  EXPECT_EQ(lines.back().at("source").at("sample_rate"), 16000);
}

// A recording whose writer stopped before it went back to its header: the
// data chunk states 0 bytes (the RIFF size too, or not), the samples follow.
// Read by name and from a pipe, it gives the finished file's events, with a
// warning, not an empty call.
TEST(CliInputs, AHeaderNeverFinishedGivesTheFinishedFilesEvents) {
  const fs::path dir = scratch_dir();
  const std::vector<std::string> call{"--number", "5550142", "--dtmf", "19"};
  const fs::path pcm = synth_call(dir, "pcm", call);
  auto with = call;
  with.insert(with.end(), {"--encoding", "alaw"});
  const fs::path alaw = synth_call(dir, "alaw", with);
  // The call at 44.1 kHz in both channels of a stereo WAV.
  const auto line = tessic::audio::read_line_audio(pcm.string());
  std::vector<float> x(line.samples.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(line.samples[i]) / 32768.0f;
  std::vector<float> stereo;
  for (const float v : tessic::audio::resample(x, 8000, 44100)) stereo.insert(stereo.end(), {v, v});
  const fs::path wide = dir / "wide.wav";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wide.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(sf_writef_float(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2)),
            static_cast<sf_count_t>(stereo.size() / 2));
  sf_close(f);

  const std::string events = (dir / "pcm.events").string();
  for (const fs::path& finished : {pcm, alaw, wide}) {
    const run_result proper = run({"analyze", "--json", "--events", events, finished.string()});
    ASSERT_EQ(proper.status, 0) << proper.err;
    const auto want = events_without_name(json_lines(proper.out), finished.string());
    ASSERT_GE(want.size(), 5u);  // line events, one caller ID, two keys, summary
    for (const bool riff_too : {false, true}) {
      std::string bytes = read_text(finished);
      const auto data = bytes.find("data");
      ASSERT_NE(data, std::string::npos);
      bytes.replace(data + 4, 4, std::string(4, '\0'));
      if (riff_too) bytes.replace(4, 4, std::string(4, '\0'));
      const fs::path unfinished = dir / ((riff_too ? "riff-0-" : "data-0-") + finished.filename().string());
      write_bytes(unfinished, bytes);
      const std::string say = "warning: the header states no audio data, but " +
                              std::to_string(bytes.size() - data - 8) + " bytes follow it";
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(unfinished.filename().string() + (piped ? " from a pipe" : " by name"));
        const std::string name = piped ? "-" : unfinished.string();
        const run_result r = run({"analyze", "--json", "--events", events, name},
                                 piped ? "cat " + quoted(unfinished.string()) + " |" : "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(events_without_name(json_lines(r.out), name), want);
        EXPECT_NE(r.err.find(say), std::string::npos) << r.err;
      }
    }
  }
}

TEST(CliInputs, BadHeaderlessInputIsNamedAndTheRestAnalysed) {
  const fs::path dir = scratch_dir();
  const fs::path good = synth_call(dir, "good", {"--dtmf", "5"});
  const std::string sln = payload_of(good);
  write_bytes(dir / "odd.sln", sln.substr(0, 1001));
  write_bytes(dir / "headerless.pcm", sln);
  const std::vector<std::string> files{(dir / "odd.sln").string(), good.string(), (dir / "headerless.pcm").string()};
  std::vector<std::string> args{"analyze", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const run_result r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("odd.sln: headerless audio of 1001 bytes is no whole number of 2-byte frames"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("headerless.pcm: not an audio file that can be read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("needs --raw FORMAT --rate HZ"), std::string::npos) << r.err;
  const auto lines = json_lines(r.out);
  std::vector<bool> ok;
  for (const auto& j : lines)
    if (j.at("event") == "summary") ok.push_back(j.at("ok"));
  EXPECT_EQ(ok, (std::vector<bool>{false, true, false}));

  // An odd count on standard input with --raw is refused the same way.
  const run_result piped = run({"analyze", "--raw", "s16le", "--rate", "8000", "-"},
                               "cat " + quoted((dir / "odd.sln").string()) + " |");
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("-: headerless audio of 1001 bytes"), std::string::npos) << piped.err;

  // Usage errors: nothing is analysed.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--raw", "s16le", "--rate", "0"}, {"--raw", "s24le", "--rate", "8000"},
        {"--channels", "2"}, {"--rate", "8000"}, {"-", "-"}, {"--files-from", "-", "-"}}) {
    std::vector<std::string> a{"analyze", "--json"};
    a.insert(a.end(), bad.begin(), bad.end());
    a.push_back(good.string());
    const run_result u = run(a);
    EXPECT_EQ(u.status, 2) << bad[0] << " " << u.err;
    EXPECT_EQ(u.out, "");
    EXPECT_FALSE(u.err.empty());
  }
}

TEST(CliInputs, FilesFromListsTheInputs) {
  const fs::path dir = scratch_dir();
  std::vector<std::string> files;
  // Each file has its own keys, so results that were swapped or out of order would show in the
  // output.
  for (const char* keys : {"1", "22", "333", "4444"})
    files.push_back(synth_call(dir, std::string("k") + keys, {"--dtmf", keys}).string());
  // A missing file in the list checks that a failing entry is reported just as it is when named
  // directly.
  files.push_back((dir / "missing.wav").string());
  // CRLF line ends, blank lines and no newline at the end.
  std::string list;
  for (const auto& f : files) list += f + "\r\n\n";
  // Three removals take off exactly the last "\r\n\n", so the final name ends the file.
  list.pop_back();
  list.pop_back();
  list.pop_back();
  write_bytes(dir / "list.txt", list);

  std::vector<std::string> by_name{"analyze", "--json", "--jobs", "3"};
  by_name.insert(by_name.end(), files.begin(), files.end());
  const run_result direct = run(by_name);
  EXPECT_EQ(direct.status, 1);
  for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--files-from", (dir / "list.txt").string()}, ""},
           {{"--files-from", "-"}, "cat " + quoted((dir / "list.txt").string()) + " |"}}) {
    SCOPED_TRACE(args[1]);
    std::vector<std::string> a{"analyze", "--json", "--jobs", "3"};
    a.insert(a.end(), args.begin(), args.end());
    const run_result r = run(a, input);
    EXPECT_EQ(r.status, 1);
    // The full text must match, so three jobs have to print in input order whichever finishes
    // first.
    EXPECT_EQ(r.out, direct.out);
  }
  const run_result none = run({"analyze", "--files-from", (dir / "nowhere.txt").string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("nowhere.txt: cannot read the list of files"), std::string::npos) << none.err;
  // A NUL byte would cut the name short, to another file's: the list is refused.
  write_bytes(dir / "nul.txt", files[0] + "\n" + files[1] + std::string(1, '\0') + "x\n");
  const run_result nul = run({"analyze", "--files-from", (dir / "nul.txt").string()});
  EXPECT_EQ(nul.status, 1);
  EXPECT_EQ(nul.out, "");
  EXPECT_NE(nul.err.find("nul.txt: line 2 holds a NUL byte"), std::string::npos) << nul.err;
}

}  // namespace

namespace {

// Standard input analysed as it arrives: a recording written into a pipe in
// two parts; each event of the first part (a caller ID, keys and the line
// events beside them) is written out, and flushed, before the second part is
// sent, and what is written in the end is what the file gives by name. The
// levelled copy takes its name only when the input has ended.
TEST(CliInputs, StandardInputIsAnalysedAsItArrives) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", "42", "--number", "5550199"});
  const std::string bytes = read_text(wav);
  const fs::path fifo = dir / "in.fifo";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path out = dir / "out.jsonl";
  const fs::path copies = dir / "copies";
  ASSERT_TRUE(use_own_profile());
  const std::string cmd = "exec " + quoted(TESSIC_VTOOL_PROGRAM) + " analyze --json --events " +
                          quoted((dir / "call.events").string()) + " --out-dir " + quoted(copies.string()) +
                          " - <" + quoted(fifo.string()) + " >" + quoted(out.string()) + " 2>/dev/null";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  FILE* in = std::fopen(fifo.c_str(), "wb");
  ASSERT_NE(in, nullptr);
  // All but the last 0.3 s (the keys end 0.5 s before the end, hook-on 0.3 s before).
  const std::size_t first = bytes.size() - 2 * 2400;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, first, in), first);
  std::fflush(in);
  const auto holds = [&](const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (read_text(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(holds("\"number\":\"5550199\"")) << read_text(out);
  EXPECT_TRUE(holds("\"key\":\"2\"")) << read_text(out);
  EXPECT_EQ(read_text(out).find("\"summary\""), std::string::npos);
  EXPECT_FALSE(fs::exists(copies / "stdin.wav"));
  ASSERT_EQ(std::fwrite(bytes.data() + first, 1, bytes.size() - first, in), bytes.size() - first);
  std::fclose(in);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const run_result by_name = run({"analyze", "--json", "--events", (dir / "call.events").string(), wav.string()});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(events_without_name(json_lines(read_text(out)), "-"), events_without_name(json_lines(by_name.out), wav.string()));
  EXPECT_TRUE(fs::exists(copies / "stdin.wav"));
}

}  // namespace
