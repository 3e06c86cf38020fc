// tessic-vtool through the built program: synthesised calls analysed to JSON,
// the same call in other file formats, the levelled copy, and bad input.
#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "host/events/line_event_list.h"
#include "signals/cid_message.h"
#include "tessic_vtool.h"
#include "tests/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using tessic::testing::json_lines;
using tessic::testing::quoted;
using tessic::testing::read_text;
using tessic::testing::run;
using tessic::testing::run_result;
using tessic::testing::scratch_dir;

// Runs the built program as a child process and judges it by exit status, error text, JSON lines
// and the files it leaves. A typical test takes a scratch folder, has synth_call make a WAV with
// its events file beside it, runs analyze on that, and picks lines out of the JSON by input path
// and event name. Expected messages and the levelled audio are computed in this process through
// the library, so the program's answer is compared with a second route to it. The synthesised call
// must exist before anything reads or copies it, and the events file beside an input affects the
// result unless it is removed or overridden.
std::vector<json> events_of(const std::vector<json>& lines, const std::string& file, const std::string& event) {
  std::vector<json> out;
  for (const auto& j : lines)
    if (j.value("file", "") == file && j.value("event", "") == event) out.push_back(j);
  return out;
}

// Joins the keys in the order the program printed them, so a swapped, lost or doubled key changes
// the string. An input without dtmf lines gives an empty string, and a dtmf line without a "key"
// member throws and fails the test.
std::string keys_of(const std::vector<json>& lines, const std::string& file) {
  std::string keys;
  for (const auto& j : events_of(lines, file, "dtmf")) keys += j.at("key").get<std::string>();
  return keys;
}

// Writes the form the JSON "bytes" member uses: two lower-case digits per byte, single spaces
// between. The bytes 04 and 0f give "04 0f", since only the first byte finds the string still
// empty.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Exactly enough for the longer format: a space, two digits and the terminating zero.
  char buf[4];
  for (const uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02x" : " %02x", b);
    s += buf;
  }
  return s;
}

// synth, with the given options, into dir/name.wav (events beside it).
fs::path synth_call(const fs::path& dir, const std::string& name, std::vector<std::string> options) {
  const fs::path wav = dir / (name + ".wav");
  // The date and time are fixed so that callers can build the expected message themselves. The
  // caller's options are appended after these.
  std::vector<std::string> args{"synth", "-o", wav.string(), "--datetime", "03141592"};
  args.insert(args.end(), options.begin(), options.end());
  const run_result r = run(args);
  // These are EXPECTs because the function returns a value, which ASSERT does not allow. After a
  // failed synth the caller therefore goes on with a path that may not exist.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_TRUE(fs::exists(dir / (name + ".events")));
  return wav;
}

// One synthesised call and what analysis must report for it. The options and the message describe
// the same call twice: the program builds its bytes from the options, the test builds its own with
// the library.
struct call_case {
  const char* label;
  std::vector<std::string> options;
  std::vector<uint8_t> message;  // what the call must carry
  const char* type;
  json fields;
  const char* keys;
};

TEST(CliProgram, SynthesisedCallsAreDecoded) {
  const fs::path dir = scratch_dir();
  // The Latin-1 row checks both conversions: the name goes in as UTF-8 (c3 b6), travels as the
  // single byte f6, and must be UTF-8 again in the JSON. A number given as "P" or "O" must come
  // back as number_absence, with no "number" field at all.
  const call_case cases[] = {
      {"bell202 mdmf",
       {"--standard", "bell202", "--number", "5551234567", "--name", "JOHN DOE", "--dtmf", "123#"},
       tessic::synth::mdmf_message().date_time("03141592").number("5551234567").name("JOHN DOE").bytes(),
       "mdmf",
       {{"datetime", "03141592"}, {"number", "5551234567"}, {"name", "JOHN DOE"}},
       "123#"},
      {"v23 mdmf latin1",
       {"--standard", "v23", "--number", "0123456789", "--name", "J\xc3\xb6rg \xc3\x91", "--dtmf", "*0D9"},
       tessic::synth::mdmf_message().date_time("03141592").number("0123456789").name("J\xf6rg \xd1").bytes(),
       "mdmf",
       {{"datetime", "03141592"}, {"number", "0123456789"}, {"name", "J\xc3\xb6rg \xc3\x91"}},
       "*0D9"},
      {"bell202 sdmf",
       {"--sdmf", "--number", "8005551212", "--dtmf", "4567"},
       tessic::synth::sdmf_message("03141592", "8005551212"),
       "sdmf",
       {{"datetime", "03141592"}, {"number", "8005551212"}},
       "4567"},
      {"v23 sdmf private",
       {"--standard", "v23", "--sdmf", "--number", "P", "--dtmf", "ABC"},
       tessic::synth::sdmf_message("03141592", "P"),
       "sdmf",
       {{"datetime", "03141592"}, {"number_absence", "private"}},
       "ABC"},
      {"mdmf unavailable, noisy",
       {"--number", "O", "--name", "", "--snr", "20", "--dtmf", "0"},
       tessic::synth::mdmf_message().date_time("03141592").number_absence('O').bytes(),
       "mdmf",
       {{"datetime", "03141592"}, {"number_absence", "unavailable"}},
       "0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "call" + std::to_string(n++);
    const fs::path wav = synth_call(dir, name, c.options);
    const fs::path events = dir / (name + ".events");
    const run_result r = run({"analyze", "--json", "--events", events.string(), wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = json_lines(r.out);
    const auto ids = events_of(lines, wav.string(), "caller_id");
    // The one message is indexed below, so any other count has to stop the test here.
    ASSERT_EQ(ids.size(), 1u) << r.out;
    const json& id = ids[0];
    EXPECT_EQ(id.at("bytes"), hex(c.message));
    EXPECT_EQ(id.at("checksum_ok"), true);
    EXPECT_EQ(id.at("status"), "ok");
    EXPECT_EQ(id.at("type"), c.type);
    // Compares the whole object, so an unexpected additional field fails as surely as a missing or
    // wrong one.
    EXPECT_EQ(id.at("fields"), c.fields);
    EXPECT_EQ(id.at("extra_bytes"), 0);
    // The message starts during the burst, which the synthesiser puts at 0.5 s.
    EXPECT_GT(id.at("time").get<double>(), 0.5);
    EXPECT_LT(id.at("time").get<double>(), id.at("end_time").get<double>());
    EXPECT_EQ(keys_of(lines, wav.string()), c.keys);

    // The events file's events, each at the start of the block that holds it.
    const auto parsed = tessic::events::parse_line_events(read_text(events));
    ASSERT_FALSE(parsed.error);
    // Order matters beyond the names: the key check below takes index 2 as the hook-off, from the
    // sequence plug-in, ring, hook-off, hook-on that synth writes.
    const auto applied = events_of(lines, wav.string(), "line_event");
    ASSERT_EQ(applied.size(), parsed.events.size());
    for (std::size_t i = 0; i < applied.size(); ++i) {
      EXPECT_EQ(applied[i].at("name"), std::string(tessic::events::event_name(parsed.events[i].code)));
      // A block is 20 ms, 50 to the second, and an event is reported at its block's start rather
      // than at its own time. An event at 0.035 s lies in block 1 and is reported at 1 / 50 = 0.02
      // s.
      EXPECT_DOUBLE_EQ(applied[i].at("time").get<double>(),
                       static_cast<double>(tessic::events::block_of(parsed.events[i].seconds)) / 50.0);
    }
    // Keys come after the handset is lifted.
    for (const auto& k : events_of(lines, wav.string(), "dtmf"))
      EXPECT_GT(k.at("time").get<double>(), applied[2].at("time").get<double>());

    const auto summary = events_of(lines, wav.string(), "summary");
    ASSERT_EQ(summary.size(), 1u);
    // With a single input the summary must also close the whole output, so a reader can take it as
    // the end of that input's lines.
    EXPECT_EQ(lines.back(), summary[0]);
    EXPECT_EQ(summary[0].at("ok"), true);
    EXPECT_EQ(summary[0].at("caller_ids"), 1);
    EXPECT_EQ(summary[0].at("caller_ids_ok"), 1);
    EXPECT_EQ(summary[0].at("dtmf"), c.keys);
    EXPECT_EQ(summary[0].at("source").at("sample_rate"), 8000);
  }
}

TEST(CliProgram, TimelineShowsCallerIdAndKeys) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--number", "5550001", "--name", "ANNA B", "--dtmf", "42"});
  // Without --json the output is the readable timeline. The strings below include their column
  // spacing, so a change of layout fails here too. The date digits are only split into pairs:
  // 03141592 shows as 03-14 15:92, though no hour has 92 minutes.
  const run_result r = run({"analyze", "--events", (dir / "call.events").string(), wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* want : {"caller ID  mdmf, checksum ok", "number     5550001", "name       ANNA B",
                           "datetime   03-14 15:92", "dtmf       4", "dtmf       2", "line       hook-off",
                           "keys \"42\""})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST(CliProgram, OtherFormatsAndRatesGiveTheSameResult) {
  const fs::path dir = scratch_dir();
  const std::vector<std::string> call{"--number", "5557654321", "--name", "SAME CALL", "--dtmf", "9876"};
  const fs::path pcm = synth_call(dir, "pcm", call);
  std::vector<std::string> alaw_opts = call;
  alaw_opts.insert(alaw_opts.end(), {"--encoding", "alaw"});
  const fs::path alaw = synth_call(dir, "alaw", alaw_opts);

  // 44.1 kHz stereo of the same call: resampled up, the right channel 3 dB lower.
  const auto line = tessic::audio::read_line_audio(pcm.string());
  std::vector<float> x(line.samples.size());
  // Scales 16-bit samples to the range -1 to just under 1, as the resampler's float input: -32768
  // becomes -1.0 and 16384 becomes 0.5.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(line.samples[i]) / 32768.0f;
  const auto up = tessic::audio::resample(x, 8000, 44100);
  std::vector<int16_t> stereo;
  // Each resampled value is pushed twice, left then right, which gives the interleaved order of a
  // stereo file. The factor 0.7079 is 10 to the power -3/20, that is 3 dB down. The channels
  // differ in level but not in content, so mixing them or taking either one still leaves the same
  // call.
  for (const float v : up) {
    stereo.push_back(tessic::audio::float_to_pcm(v));
    stereo.push_back(tessic::audio::float_to_pcm(v * 0.7079f));
  }
  const fs::path hifi = dir / "hifi.wav";
  tessic::audio::write_audio(hifi.string(), stereo, 44100, 2, tessic::audio::encoding::wav_pcm16);

  // The call in every sample width, at 8 kHz and (resampled up) at 16 kHz.
  const auto at16k = tessic::audio::resample(x, 8000, 16000);
  std::vector<fs::path> files{pcm, alaw, hifi};
  for (const int rate : {8000, 16000}) {
    for (const auto& [label, format] : {std::pair<const char*, int>{"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},
                                        {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},
                                        {"double", SF_FORMAT_DOUBLE}}) {
      const fs::path f = dir / (std::string(label) + "-" + std::to_string(rate) + ".wav");
      // When opening for writing, libsndfile takes the rate, channel count and format from this
      // structure, so it is zeroed first and then filled in. The format is the WAV container
      // combined with one sample type.
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = 1;
      info.format = SF_FORMAT_WAV | format;
      SNDFILE* out = sf_open(f.c_str(), SFM_WRITE, &info);
      ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
      const std::vector<float>& from = rate == 8000 ? x : at16k;
      // The count is in frames, which equals the number of samples only because the file has one
      // channel.
      ASSERT_EQ(sf_writef_float(out, from.data(), static_cast<sf_count_t>(from.size())), static_cast<sf_count_t>(from.size()));
      // Closing completes the header and flushes the data. It must come before the program opens
      // the file.
      sf_close(out);
      files.push_back(f);
    }
  }

  // One events file serves all 13 inputs (three calls plus five sample types at two rates). Its
  // times are in seconds, so they fit a recording at any rate.
  std::vector<std::string> args{"analyze", "--json", "--events", (dir / "pcm.events").string()};
  for (const auto& f : files) args.push_back(f.string());
  const run_result r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = json_lines(r.out);
  const std::string want_bytes =
      hex(tessic::synth::mdmf_message().date_time("03141592").number("5557654321").name("SAME CALL").bytes());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    const auto ids = events_of(lines, f.string(), "caller_id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].at("bytes"), want_bytes);
    EXPECT_EQ(ids[0].at("checksum_ok"), true);
    EXPECT_EQ(keys_of(lines, f.string()), "9876");
    // at(0) throws when an input has no summary, which fails the test instead of reading past the
    // end.
    const auto summary = events_of(lines, f.string(), "summary").at(0);
    EXPECT_EQ(summary.at("ok"), true);
    EXPECT_EQ(summary.at("truncated"), false);
    EXPECT_EQ(summary.at("non_finite_samples"), 0);
  }
  // The source member describes the file as it was found, not the 8 kHz mono signal that is
  // analysed: two channels for the stereo file, A-law for the encoded one.
  EXPECT_EQ(events_of(lines, hifi.string(), "summary").at(0).at("source").at("channels"), 2);
  EXPECT_EQ(events_of(lines, alaw.string(), "summary").at(0).at("source").at("format"), "WAV (Microsoft), A-Law");
}

// The same stream and events through the library in this process.
std::vector<int16_t> levelled_here(std::vector<int16_t> samples, const std::vector<tessic::events::line_event>& given) {
  // The callbacks do nothing, since only the audio matters here. agc_disabled answers 0, which
  // leaves the gain control on. The sink must outlive the tool, which is why the tool is released
  // before the function returns.
  struct quiet_sink final : IVaxoToolSink {
    int32_t agc_disabled() override { return 0; }
    void reserved1() override {}
    void reserved2() override {}
    void on_dtmf_key(uint32_t) override {}
    void on_cid_carrier() override {}
    void on_cid_byte(uint32_t) override {}
    void reserved6() override {}
  } sink;
  const auto events = tessic::events::schedule(given);
  IVaxoTool* tool = create_tessic_vtool(&sink, 0);
  std::size_t next = 0;
  for (std::size_t from = 0; from < samples.size(); from += 160) {
    // Events are handed over before the audio of their block, because the gain reacts to them. The
    // loop takes several events for the same block, and the comparison with <= also takes one
    // whose block has already gone by. It relies on the events being in time order.
    while (next < events.size() && tessic::events::block_of(events[next].seconds) <= from / 160)
      tool->handle_line_event(events[next++].code);
    const std::size_t n = std::min<std::size_t>(160, samples.size() - from);
    // The length is in bytes, not samples: a full block of 160 samples passes 320, and a last
    // block of 77 would pass 154.
    tool->handle_record_wave(samples.data() + from, static_cast<uint32_t>(2 * n));
  }
  tool->release();
  return samples;
}

TEST(CliProgram, OutDirHoldsTheLevelledAudio) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", "555555", "--level", "-30", "--dtmf-level", "-30"});
  // A length that is no multiple of a block.
  auto input = tessic::audio::read_line_audio(wav.string()).samples;
  // The added samples are 1000 rather than zero, so a tail that is dropped or filled with silence
  // shows up in the comparison.
  input.resize(input.size() + 77, 1000);
  const fs::path odd = dir / "odd.wav";
  tessic::audio::write_line_wav(odd.string(), input);
  const auto events = tessic::events::parse_line_events(read_text(dir / "call.events")).events;

  const fs::path out = dir / "levelled";
  // The events file has to be named: it lies beside call.wav, not beside odd.wav. The copy keeps
  // its input's file name inside the output folder.
  const run_result r = run({"analyze", "--json", "--out-dir", out.string(), "--events", (dir / "call.events").string(),
                            odd.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto levelled = tessic::audio::read_line_audio((out / "odd.wav").string());
  EXPECT_EQ(levelled.source.sample_rate, 8000);
  EXPECT_EQ(levelled.source.channels, 1);
  EXPECT_NE(levelled.source.format.find("16 bit PCM"), std::string::npos);
  ASSERT_EQ(levelled.samples.size(), input.size());
  // Sample for sample equality, so the program must cut blocks and place events just as
  // levelled_here does. The next check rules out that both merely passed the input through.
  EXPECT_EQ(levelled.samples, levelled_here(input, events));
  EXPECT_NE(levelled.samples, input);
  // The keys at -30 dBm0 come out louder: the AGC raises a quiet line.
  const auto power = [](const std::vector<int16_t>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(to - from);
  };
  // The keys start 0.3 s after hook-off and end 0.3 s before hook-on; the
  // first two are left to the gain, which starts afresh at hook-off.
  const auto keys_from = static_cast<std::size_t>((events[2].seconds + 0.3 + 0.32) * 8000.0);
  const auto keys_to = static_cast<std::size_t>((events[3].seconds - 0.3) * 8000.0);
  // Twice the power is about 3 dB more, a margin well beyond rounding of the samples.
  EXPECT_GT(power(levelled.samples, keys_from, keys_to), 2.0 * power(input, keys_from, keys_to))
      << power(levelled.samples, keys_from, keys_to) / power(input, keys_from, keys_to);
  EXPECT_EQ(events_of(json_lines(r.out), odd.string(), "summary").at(0).at("output"), (out / "odd.wav").string());

  // --no-agc: the host answers 1 to agc_disabled and the copy is the input.
  const fs::path plain = dir / "plain";
  const run_result r2 = run({"analyze", "--no-agc", "--out-dir", plain.string(), "--events",
                             (dir / "call.events").string(), odd.string()});
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(tessic::audio::read_line_audio((plain / "odd.wav").string()).samples, input);
}

TEST(CliProgram, BadInputIsNamedAndTheRestAnalysed) {
  const fs::path dir = scratch_dir();
  const fs::path good = synth_call(dir, "good", {"--dtmf", "7"});
  const fs::path notes = dir / "notes.txt";
  std::ofstream(notes) << "not audio\n";
  const fs::path missing = dir / "missing.wav";
  const fs::path folder = dir / "folder.wav";
  fs::create_directories(folder);
  // The good file is listed twice, so results have to be kept per position in the list and not per
  // path. The bad inputs stand before and between the good ones to show that none of them ends the
  // run.
  const std::vector<std::string> files{missing.string(), good.string(), notes.string(), folder.string(), good.string()};

  // With three jobs the inputs can finish in a different order than they were given. The output
  // must be the same as with one.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> args{"analyze", "--json", "--jobs", jobs, "--events", (dir / "good.events").string()};
    args.insert(args.end(), files.begin(), files.end());
    const run_result r = run(args);
    // One failed input is enough for status 1, even though the others were analysed.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing.string() + ": No such file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(notes.string() + ": not an audio file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(folder.string() + ": is a directory"), std::string::npos) << r.err;
    const auto lines = json_lines(r.out);
    // One summary per input, in input order.
    std::vector<json> summaries;
    for (const auto& j : lines)
      if (j.at("event") == "summary") summaries.push_back(j);
    ASSERT_EQ(summaries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A failed input still gets its own summary, at its own place, with ok false and a non-empty
      // error. A reader can thus match summaries to inputs by counting.
      EXPECT_EQ(summaries[i].at("file"), files[i]);
      EXPECT_EQ(summaries[i].at("ok"), files[i] == good.string());
      if (files[i] == good.string()) {
        EXPECT_EQ(summaries[i].at("caller_ids_ok"), 1);
        EXPECT_EQ(summaries[i].at("dtmf"), "7");
      } else {
        EXPECT_FALSE(summaries[i].at("error").get<std::string>().empty());
      }
    }
  }

  // An events file with a bad line: named with its line, the recording still analysed.
  const fs::path bad_events = dir / "bad.events";
  std::ofstream(bad_events) << "# fine\n0.2 ring\n1.5 hookoff\n";
  const run_result r = run({"analyze", "--json", "--events", bad_events.string(), good.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bad_events.string() + ":3: unknown event 'hookoff'"), std::string::npos) << r.err;
  // Analysed, but without the events the user asked for: not ok.
  const auto without_events = events_of(json_lines(r.out), good.string(), "summary").at(0);
  EXPECT_EQ(without_events.at("ok"), false);
  EXPECT_NE(without_events.at("events_error").get<std::string>().find(":3: unknown event 'hookoff'"), std::string::npos);
  EXPECT_EQ(without_events.at("caller_ids_ok"), 1);

  // A missing events file is a usage error: nothing is analysed.
  const run_result missing_events = run({"analyze", "--json", "--events", (dir / "none.events").string(), good.string()});
  // Status 2 goes with empty standard output, because the command line itself is refused before
  // any work. A folder given as the events file exists but cannot be read, and that is status 1
  // instead.
  EXPECT_EQ(missing_events.status, 2);
  EXPECT_NE(missing_events.err.find("none.events: no such file"), std::string::npos) << missing_events.err;
  EXPECT_EQ(missing_events.out, "");
  const run_result folder_events = run({"analyze", "--events", folder.string(), good.string()});
  EXPECT_EQ(folder_events.status, 1);
  EXPECT_NE(folder_events.err.find(folder.string() + ": cannot read the events file: is a directory"),
            std::string::npos) << folder_events.err;

  // A bad --event is a usage error: nothing is analysed.
  const run_result bad_option = run({"analyze", "--event", "1.5:hookoff", good.string()});
  EXPECT_EQ(bad_option.status, 2);
  EXPECT_NE(bad_option.err.find("--event 1.5:hookoff"), std::string::npos) << bad_option.err;
  EXPECT_EQ(bad_option.out, "");
}

TEST(CliProgram, EventOptionsApplyAtTheirBlock) {
  const fs::path dir = scratch_dir();
  const fs::path good = synth_call(dir, "call", {});
  fs::remove(dir / "call.events");  // the options' events alone
  // Each --event takes one value: the files after it stay files.
  const run_result r = run({"analyze", "--json", "--event", "0.035:ring", "--event", "0.5:plug-in", "--event",
                            "0.3:hook-off", good.string(), good.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  EXPECT_EQ(events_of(lines, good.string(), "summary").size(), 2u);
  const auto applied = events_of(lines, good.string(), "line_event");
  // Three events for each of the two inputs. Both have the same path, so the filter returns them
  // together and the first three belong to the first input.
  ASSERT_EQ(applied.size(), 6u);  // the events' own plug-in replaces the one at 0
  EXPECT_EQ(applied[0].at("name"), "ring");
  EXPECT_DOUBLE_EQ(applied[0].at("time").get<double>(), 0.02);
  EXPECT_EQ(applied[1].at("name"), "hook-off");
  EXPECT_DOUBLE_EQ(applied[1].at("time").get<double>(), 0.3);
  EXPECT_EQ(applied[2].at("name"), "plug-in");
}

// Without --events, each input's own X.events (as synth writes it beside
// X.wav) is read for that input; --events, when given, is read for every
// input instead; --event options add to either.
TEST(CliProgram, EventsBesideAnInputAreItsOwn) {
  const fs::path dir = scratch_dir();
  const fs::path a = synth_call(dir, "a", {"--dtmf", "1"});
  const fs::path b = synth_call(dir, "b", {"--dtmf", "2"});
  fs::remove(dir / "b.events");
  std::ofstream(dir / "other.events") << "0.1 ring\n";
  // The first line is valid and the second is not, which shows whether a faulty file is applied in
  // part. The copied recording gives this events file a sound input beside it.
  std::ofstream(dir / "broken.events") << "0.2 ring\n1.0 hookoff\n";
  fs::copy_file(a, dir / "broken.wav");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::vector<std::string>> events;  // per input stem: the line events applied
  };
  const std::vector<std::string> a_own{"plug-in", "ring", "hook-off", "hook-on"};
  // An input with no plug-in of its own is reported with one. In the third row, line-reset at 0.1
  // s has to be merged by time between plug-in and ring. In the last, the valid ring of
  // broken.events is not applied either: one bad line rejects the whole file, and the error stays
  // with that input while b is analysed normally.
  const Case cases[] = {
      {"each input its own file, or none", {a.string(), b.string()}, 0, {{"a", a_own}, {"b", {"plug-in"}}}},
      {"--events for every input instead", {"--events", (dir / "other.events").string(), a.string(), b.string()}, 0,
       {{"a", {"plug-in", "ring"}}, {"b", {"plug-in", "ring"}}}},
      {"--event adds to the file beside", {"--event", "0.1:line-reset", a.string()}, 0,
       {{"a", {"plug-in", "line-reset", "ring", "hook-off", "hook-on"}}}},
      {"a bad file beside is that input's error", {(dir / "broken.wav").string(), b.string()}, 1,
       {{"broken", {"plug-in"}}, {"b", {"plug-in"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"analyze", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto lines = json_lines(r.out);
    for (const auto& [stem, want] : c.events) {
      const std::string file = (dir / (stem + ".wav")).string();
      std::vector<std::string> got;
      for (const auto& e : events_of(lines, file, "line_event")) got.push_back(e.at("name"));
      EXPECT_EQ(got, want) << stem;
      const auto summary = events_of(lines, file, "summary").at(0);
      EXPECT_EQ(summary.at("ok"), stem != "broken") << stem;
      if (stem == "broken") {
        EXPECT_NE(summary.at("events_error").get<std::string>().find("broken.events:2: unknown event 'hookoff'"),
                  std::string::npos);
      }
    }
  }
  // Read, so never written: not even as the report page asked for, with --overwrite.
  const run_result over = run({"analyze", "--overwrite", "--report", (dir / "a.events").string(), a.string()});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("is one of the inputs"), std::string::npos) << over.err;
  // The events file synth writes starts with a comment, so a leading # shows that no HTML page
  // replaced it.
  EXPECT_EQ(std::ifstream(dir / "a.events").peek(), '#');
}

// --report PATH makes the page's folder, as --out-dir makes its own.
TEST(CliProgram, ReportAndOutDirFoldersAreMade) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", "3"});
  struct Case {
    std::vector<std::string> args;
    fs::path made;
  };
  // In the second row nothing exists at that path yet, so only the trailing slash says that a
  // folder is meant. The page in it is then named index.html.
  const Case cases[] = {
      {{"--report", (dir / "new" / "deeper" / "call.html").string()}, dir / "new" / "deeper" / "call.html"},
      {{"--report", (dir / "pages") .string() + "/"}, dir / "pages" / "index.html"},
      {{"--out-dir", (dir / "levelled" / "copies").string()}, dir / "levelled" / "copies" / "call.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made.string());
    std::vector<std::string> args{"analyze", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(wav.string());
    const run_result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(c.made));
  }
}

TEST(CliProgram, HelpVersionAndDemo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"analyze", "--help"}, {"synth", "--help"}, {"demo", "--help"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
  const run_result v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(v.out.rfind("tessic-vtool ", 0), 0u) << v.out;
  // Three usage errors, each with status 2: no command, a command without its inputs, and an
  // unknown standard.
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"analyze"}).status, 2);
  EXPECT_EQ(run({"synth", "-o", "x.wav", "--standard", "v21"}).status, 2);

  const run_result demo = run({"demo", "--dtmf", "19"});
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("caller ID: decoded exactly as sent"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("keys: played \"19\", decoded \"19\": the same"), std::string::npos) << demo.out;
}

}  // namespace

// Standard output whose reader has gone (`analyze ... | head`): the run
// ends as a write to that pipe ends a program, by SIGPIPE, as it always did;
// the copy being written is complete and no temporary file is left, and no
// further input is begun.
TEST(CliProgram, ClosedStandardOutputLeavesCompleteCopiesOnly) {
  const fs::path dir = scratch_dir();
  const fs::path a = synth_call(dir, "a", {"--dtmf", "12"});
  const fs::path b = synth_call(dir, "b", {"--dtmf", "34"});
  // The reference copy, made while standard output is being read. The interrupted run's copy is
  // compared with it byte for byte at the end.
  ASSERT_EQ(run({"analyze", "--json", "--out-dir", (dir / "whole").string(), a.string()}).status, 0);
  const fs::path out = dir / "copies";
  fs::create_directories(out);
  ASSERT_TRUE(tessic::testing::use_own_profile());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody will read
  const std::string program = TESSIC_VTOOL_PROGRAM;
  // A single job makes the order certain: a is finished and reported before b could start, so a
  // copy of b would mean that the run carried on after the failed write.
  const std::vector<std::string> args{program, "analyze", "--json", "--jobs", "1", "--out-dir", out.string(),
                                      a.string(), b.string()};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // execv wants an array of char pointers ended by a null pointer. The strings belong to args,
    // which the child has its own copy of after the fork. If execv fails, _exit leaves without
    // running the test program's exit handlers, and status 127 fails the signal check below.
    std::vector<char*> argv;
    for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // The signal number is meaningful only when a signal ended the child, so this has to hold first.
  // On failure the exit status is printed, or -1 if there was none.
  ASSERT_TRUE(WIFSIGNALED(st)) << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  EXPECT_EQ(WTERMSIG(st), SIGPIPE);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
  // Lists the whole folder, so a leftover temporary file fails as well as a copy of b.
  EXPECT_EQ(left, std::vector<std::string>{"a.wav"});
  EXPECT_EQ(read_text(out / "a.wav"), read_text(dir / "whole" / "a.wav"));
}

// The levelled copy on a full disk: a tmpfs too small for it, where this
// process may mount one. The program must say so and fail, the analysis
// itself must still be reported, and no partial copy may be left behind.
TEST(CliProgram, DiskFullForTheLevelledCopyIsAnError) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", "55"});
  const fs::path out = dir / "small";
  fs::create_directories(out);
  // The mount is tried only as root, because && stops at the first false. The 16 KiB hold about
  // one second of 16-bit audio at 8 kHz (16384 / 16000), less than the call needs.
  const bool mounted = ::geteuid() == 0 &&
                       std::system(("mount -t tmpfs -o size=16k tmpfs " + quoted(out.string()) + " 2>/dev/null").c_str()) == 0;
  // Unmounts when the test ends by any return, including the skip and a failed ASSERT. Otherwise
  // the mount would stay behind in the scratch folder.
  struct unmount {
    bool on;
    fs::path at;
    ~unmount() {
      if (on) std::system(("umount " + quoted(at.string())).c_str());
    }
  } guard{mounted, out};
  // The copy is written beside its name and renamed, so a name linked to
  // /dev/full would only be passed over: without a mount there is no full disk.
  if (!mounted) GTEST_SKIP() << "cannot mount a 16 KiB tmpfs here (not root, or no mount permission)";

  const run_result r = run({"analyze", "--json", "--out-dir", out.string(), "--events", (dir / "call.events").string(),
                            wav.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("levelled copy"), std::string::npos) << r.out << r.err;
  const auto lines = json_lines(r.out);
  EXPECT_EQ(keys_of(lines, wav.string()), "55");
  const auto summary = events_of(lines, wav.string(), "summary");
  ASSERT_EQ(summary.size(), 1u);
  // The output member names a finished copy, so it must be absent when there is none.
  EXPECT_FALSE(summary[0].contains("output")) << summary[0].dump();
  EXPECT_TRUE(fs::is_empty(out)) << "a partial copy was left on the full disk";
}
