// Caller ID through the built program: DTMF caller ID, the message found past
// a stray byte, burst diagnostics on failing bursts.
#include "tests/cli/cli_test_support.h"

#include "host/audio/audio_file.h"
#include "host/synth/cid_message.h"
#include "host/synth/dtmf_generator.h"
#include "host/synth/fsk_modulator.h"
#include "host/synth/signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessic::cli_test {
namespace {

std::size_t samples(double seconds) { return static_cast<std::size_t>(std::llround(seconds * 8000.0)); }

// A recording built piece by piece, with its events file.
struct recording {
  synth::signal audio;
  std::string events;  // "SECONDS EVENT" lines

  double now() const { return static_cast<double>(audio.size()) / 8000.0; }
  recording& pause(double seconds) {
    synth::append(audio, synth::silence(samples(seconds)));
    return *this;
  }
  // Keys of 60 ms with 60 ms between them (the last pause included).
  recording& keys(const std::string& k, double pause_ms = 60.0) {
    synth::dtmf_params p;
    p.tone_ms = 60.0;
    p.pause_ms = pause_ms;
    synth::append(audio, synth::dtmf_sequence(k, p));
    return *this;
  }
  recording& event(const char* name) {
    events += std::to_string(now()) + " " + name + "\n";
    return *this;
  }
  recording& add(const synth::signal& s) {
    synth::append(audio, s);
    return *this;
  }

  // Written into dir and analysed: the JSON lines.
  std::vector<json> analyse(const fs::path& dir, const std::string& name) const {
    const fs::path wav = dir / (name + ".wav");
    const fs::path ev = dir / (name + ".events");
    audio::write_line_wav(wav.string(), synth::to_pcm(audio));
    std::ofstream(ev) << events;
    const run_result r = run({"analyze", "--json", "--events", ev.string(), wav.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return json_lines(r.out);
  }
};

std::vector<json> events_of(const std::vector<json>& lines, const std::string& kind) {
  std::vector<json> out;
  for (const auto& j : lines)
    if (j.at("event") == kind) out.push_back(j);
  return out;
}

std::string plain_keys(const std::vector<json>& lines) {
  std::string out;
  for (const auto& j : events_of(lines, "dtmf")) out += j.at("key").get<std::string>();
  return out;
}

TEST(CliDtmfCallerId, SynthesisedVariants) {
  const fs::path dir = scratch_dir();
  const struct {
    const char* variant;
    const char* number;
    const char* keys;
    const char* field;
    const char* value;
  } cases[] = {
      {"a", "4512345678", "A4512345678C", "number", "4512345678"},
      {"d", "4512345678", "D4512345678C", "number", "4512345678"},
      {"danish", "4512345678", "A4512345678#", "number", "4512345678"},
      {"a", "O", "B00C", "number_absence", "unavailable"},
      {"d", "P", "B10C", "number_absence", "private"},
      {"danish", "P", "D1#", "number_absence", "private"},
      {"danish", "I", "D2#", "number_absence", "international"},
      {"danish", "O", "D3#", "number_absence", "unavailable"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string name = "call" + std::to_string(n++);
    const fs::path wav = synth_call(dir, name, {"--standard", "dtmf", "--cid-variant", c.variant, "--number", c.number,
                                                "--dtmf", "159#"});
    const run_result r = run({"analyze", "--json", "--events", (dir / (name + ".events")).string(), wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    const auto ids = events_of(lines, "caller_id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].at("standard"), "dtmf");
    EXPECT_EQ(ids[0].at("keys"), c.keys);
    EXPECT_EQ(ids[0].at("status"), "ok");
    EXPECT_EQ(ids[0].at("fields"), json({{c.field, c.value}}));
    // Each key measured: nominal tones at the synthesised -10 dBm0.
    const auto& keys = ids[0].at("diagnostics").at("keys");
    ASSERT_EQ(keys.size(), std::string(c.keys).size());
    for (const auto& k : keys) {
      EXPECT_NEAR(k.at("row").at("offset_hz").get<double>(), 0.0, 1.0);
      EXPECT_NEAR(k.at("column").at("dbm0").get<double>(), -10.0, 0.3);
      EXPECT_NEAR(k.at("twist_db").get<double>(), 0.0, 0.3);
      EXPECT_NEAR(k.at("end").get<double>() - k.at("start").get<double>(), 0.060, 0.004);
    }
    // The keys pressed after the handset was lifted stay keys.
    EXPECT_EQ(plain_keys(lines), "159#");
    EXPECT_EQ(lines.back().at("caller_ids_ok"), 1);
    EXPECT_EQ(lines.back().at("dtmf"), "159#");
  }
  const run_result demo = run({"demo", "--standard", "dtmf", "--cid-variant", "d"});
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("keys \"D5551234567C\""), std::string::npos) << demo.out;
  EXPECT_EQ(run({"synth", "-o", (dir / "x.wav").string(), "--standard", "dtmf", "--number", "55A"}).status, 1);
}

TEST(CliDtmfCallerId, WhichKeysFormAMessage) {
  const fs::path dir = scratch_dir();
  const struct {
    const char* name;
    recording call;
    std::vector<std::pair<std::string, std::string>> messages;  // keys, status
    std::string plain;
  } cases[] = {
      {"before the ring", recording{}.pause(0.3).keys("A123C").pause(0.5).event("ring"), {{"A123C", "ok"}}, ""},
      {"no end key", recording{}.pause(0.3).keys("A123").pause(0.5).event("ring"), {{"A123", "truncated"}}, ""},
      {"a key that cannot stand there", recording{}.pause(0.3).keys("A12*3C").pause(0.5).event("ring"),
       {{"A12*", "bad_key"}}, "3C"},
      {"a stray key before the message",
       recording{}.pause(0.3).keys("5").pause(0.4).keys("A123C").pause(0.5).event("ring"), {{"A123C", "ok"}}, "5"},
      {"a gap of 400 ms splits it", recording{}.pause(0.3).keys("A12").pause(0.4).keys("3C").pause(0.5).event("ring"),
       {{"A12", "truncated"}}, "3C"},
      {"a gap of 150 ms does not", recording{}.pause(0.3).keys("A12", 150.0).keys("3C").pause(0.5).event("ring"),
       {{"A123C", "ok"}}, ""},
      {"after the first ring", recording{}.pause(0.3).event("ring").pause(0.5).keys("A123C").pause(0.5).event("hook-off"),
       {}, "A123C"},
      {"no ring: before hook-off", recording{}.pause(0.3).keys("D55C").pause(0.5).event("hook-off").pause(0.3).keys("A1C"),
       {{"D55C", "ok"}}, "A1C"},
      {"the next call after hook-on",
       recording{}.pause(0.3).event("ring").event("hook-off").pause(0.3).keys("A9C").pause(0.3).event("hook-on")
           .pause(0.3).keys("B10C").pause(0.4).event("ring"),
       {{"B10C", "ok"}}, "A9C"},
      {"two messages in one burst", recording{}.pause(0.3).keys("A12CB10C").pause(0.5).event("ring"),
       {{"A12C", "ok"}, {"B10C", "ok"}}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = recording(c.call).pause(0.3).analyse(dir, "case" + std::to_string(n++));
    const auto ids = events_of(lines, "caller_id");
    ASSERT_EQ(ids.size(), c.messages.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i].at("standard"), "dtmf");
      EXPECT_EQ(ids[i].at("keys"), c.messages[i].first);
      EXPECT_EQ(ids[i].at("status"), c.messages[i].second);
      if (c.messages[i].second != "ok") {
        EXPECT_TRUE(ids[i].at("fields").empty());
      }
    }
    EXPECT_EQ(plain_keys(lines), c.plain);
  }
}

}  // namespace
}  // namespace tessic::cli_test
