// Caller ID through the built program: DTMF caller ID, burst diagnostics on
// failing bursts, the message found past a stray byte, DTMF masking.
#include "tests/cli/cli_test_support.h"
#include "tests/cli/dtmf_ear.h"

#include "host/audio/audio_file.h"
#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tessic::testing {
namespace {

// Builds telephone recordings in memory, has the built program analyse them and checks the JSON
// lines it prints. A recording grows its audio and its events text in step: pauses, keys and
// bursts move the clock that the next event is stamped with, and analyse writes both files, runs
// analyze and parses the result. The tests filter those lines by event kind to check DTMF caller
// ID, bursts that fail, a message behind a stray byte, and masking. Times become samples at 8000 a
// second throughout, and each test works in its own scratch folder.
std::size_t samples(double seconds) { return static_cast<std::size_t>(std::llround(seconds * 8000.0)); }

// A recording built piece by piece, with its events file.
struct recording {
  synth::signal audio;
  std::string events;  // "SECONDS EVENT" lines

  // The length of the audio is the clock: 4000 samples read as 0.5 s. An event therefore falls
  // after everything appended before it and before whatever is appended next.
  double now() const { return static_cast<double>(audio.size()) / 8000.0; }
  // Returns the object itself so that steps can be chained. A chain begun on a temporary has to be
  // copied within the same expression, as the case table does by storing the result in a
  // recording.
  recording& pause(double seconds) {
    synth::append(audio, synth::silence(samples(seconds)));
    return *this;
  }
  // Keys of 60 ms with 60 ms between them (the last pause included).
  recording& keys(const std::string& k, double pause_ms = 60.0) {
    synth::dtmf_params p;
    p.tone_ms = 60.0;
    // The pause follows the last key too, so a gap added by the caller comes on top of it:
    // keys("A12").pause(0.4) leaves 460 ms of quiet before the next tone, while keys("A12", 150.0)
    // followed by keys leaves just 150 ms.
    p.pause_ms = pause_ms;
    synth::append(audio, synth::dtmf_sequence(k, p));
    return *this;
  }
  recording& event(const char* name) {
    // std::to_string writes six decimals, finer than the 0.000125 s of one sample, so a stamp
    // still names its exact sample.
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
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the program is started on it.
    std::ofstream(ev) << events;
    const run_result r = run({"analyze", "--json", "--events", ev.string(), wav.string()});
    // This function returns a value, which rules out the ASSERT_ macros, so a failed run is
    // recorded and the parsing goes on; the callers then compare the number of messages they got.
    EXPECT_EQ(r.status, 0) << r.err;
    return json_lines(r.out);
  }
};

// Keeps the order of the lines. at throws when a line has no "event", so a line of another shape
// fails the test instead of being passed over.
std::vector<json> events_of(const std::vector<json>& lines, const std::string& kind) {
  std::vector<json> out;
  for (const auto& j : lines)
    if (j.at("event") == kind) out.push_back(j);
  return out;
}

// Joins the keys of the "dtmf" lines in order. Keys taken into a caller-ID message are expected in
// that message's own "keys", so this string shows what was left as ordinary dialling.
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
    // Every key stays a key, those of the caller ID and those pressed after
    // the handset was lifted.
    EXPECT_EQ(plain_keys(lines), std::string(c.keys) + "159#");
    EXPECT_EQ(lines.back().at("caller_ids_ok"), 1);
    EXPECT_EQ(lines.back().at("dtmf"), std::string(c.keys) + "159#");
  }
  const run_result demo = run({"demo", "--standard", "dtmf", "--cid-variant", "d"});
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("keys \"D5551234567C\""), std::string::npos) << demo.out;
  EXPECT_EQ(run({"synth", "-o", (dir / "x.wav").string(), "--standard", "dtmf", "--number", "55A"}).status, 1);
}

// analyze writes each event as it is found, in timeline order all the same:
// by time, a caller ID sent as keys right in front of its first key, one sent
// as FSK at its carrier notice before the keys after it; the timeline text
// in the same order.
TEST(CliDtmfCallerId, EventsAreWrittenInTimelineOrder) {
  const fs::path dir = scratch_dir();
  const struct {
    const char* name;
    std::vector<std::string> synth;
  } cases[] = {
      {"dtmf", {"--standard", "dtmf", "--dtmf", "31"}},
      {"fsk", {"--dtmf", "31"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = synth_call(dir, c.name, c.synth);
    const run_result r = run({"analyze", "--json", wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    std::vector<std::string> order;  // event kinds as written
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      order.push_back(lines[i].at("event").get<std::string>());
      if (i > 0) {
        EXPECT_LE(lines[i - 1].at("time").get<double>(), lines[i].at("time").get<double>()) << lines[i];
      }
    }
    const auto id = std::find(order.begin(), order.end(), "caller_id");
    ASSERT_NE(id, order.end());
    const auto at = static_cast<std::size_t>(id - order.begin());
    if (std::string(c.name) == "dtmf") {
      // Its first key comes right after it, at the same time.
      ASSERT_LT(at + 1, order.size());
      EXPECT_EQ(order[at + 1], "dtmf");
      EXPECT_EQ(lines[at + 1].at("time"), lines[at].at("time"));
    }
    // The keys after hook-off come after the caller ID.
    EXPECT_EQ(order.back(), "line_event");
    EXPECT_EQ(lines[order.size() - 2].at("event"), "dtmf");
    const run_result text = run({"analyze", wav.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_LT(text.out.find("caller ID"), text.out.find("dtmf       1")) << text.out;
  }
}

// Only a burst that is a whole message is a caller ID; every key the library
// reports stays a dtmf event, and the caller ID names the ones it groups.
TEST(CliDtmfCallerId, WhichKeysFormAMessage) {
  const fs::path dir = scratch_dir();
  const struct {
    const char* name;
    recording call;
    std::vector<std::string> messages;  // keys of each caller ID
    std::string keys;                   // every dtmf event
  } cases[] = {
      {"before the ring", recording{}.pause(0.3).keys("A123C").pause(0.5).event("ring"), {"A123C"}, "A123C"},
      {"no end key", recording{}.pause(0.3).keys("A123").pause(0.5).event("ring"), {}, "A123"},
      {"a key that cannot stand there", recording{}.pause(0.3).keys("A12*3C").pause(0.5).event("ring"), {}, "A12*3C"},
      {"a stray key before the message",
       recording{}.pause(0.3).keys("5").pause(0.4).keys("A123C").pause(0.5).event("ring"), {"A123C"}, "5A123C"},
      {"a gap of 400 ms splits it", recording{}.pause(0.3).keys("A12").pause(0.4).keys("3C").pause(0.5).event("ring"),
       {}, "A123C"},
      {"a gap of 150 ms does not", recording{}.pause(0.3).keys("A12", 150.0).keys("3C").pause(0.5).event("ring"),
       {"A123C"}, "A123C"},
      {"after the first ring", recording{}.pause(0.3).event("ring").pause(0.5).keys("A123C").pause(0.5).event("hook-off"),
       {}, "A123C"},
      {"no ring: before hook-off", recording{}.pause(0.3).keys("D55C").pause(0.5).event("hook-off").pause(0.3).keys("A1C"),
       {"D55C"}, "D55CA1C"},
      {"the next call after hook-on",
       recording{}.pause(0.3).event("ring").event("hook-off").pause(0.3).keys("A9C").pause(0.3).event("hook-on")
           .pause(0.3).keys("B10C").pause(0.4).event("ring"),
       {"B10C"}, "A9CB10C"},
      {"two messages in one burst", recording{}.pause(0.3).keys("A12CB10C").pause(0.5).event("ring"), {}, "A12CB10C"},
      {"every key in a row", recording{}.pause(0.3).keys("1234567890*#ABCD").pause(0.5).event("ring"), {},
       "1234567890*#ABCD"},
      {"a digit before the start key", recording{}.pause(0.3).keys("1A5551234C").pause(0.5).event("ring"), {},
       "1A5551234C"},
      {"a lone start key", recording{}.pause(0.3).keys("A").pause(0.5).event("ring"), {}, "A"},
      {"a lone start key without events", recording{}.pause(0.3).keys("D").pause(0.5), {}, "D"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = recording(c.call).pause(0.3).analyse(dir, "case" + std::to_string(n++));
    const auto ids = events_of(lines, "caller_id");
    EXPECT_EQ(plain_keys(lines), c.keys);
    EXPECT_EQ(lines.back().at("dtmf"), c.keys);
    EXPECT_EQ(lines.back().at("caller_ids"), c.messages.size());
    EXPECT_EQ(lines.back().at("caller_ids_ok"), c.messages.size());
    ASSERT_EQ(ids.size(), c.messages.size());
    const auto keys = events_of(lines, "dtmf");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i].at("standard"), "dtmf");
      EXPECT_EQ(ids[i].at("keys"), c.messages[i]);
      EXPECT_EQ(ids[i].at("status"), "ok");
      // key_times names the dtmf events it groups: the same keys at those times.
      const auto& times = ids[i].at("key_times");
      ASSERT_EQ(times.size(), c.messages[i].size());
      for (std::size_t k = 0; k < times.size(); ++k) {
        const auto at = std::find_if(keys.begin(), keys.end(), [&](const json& j) { return j.at("time") == times[k]; });
        ASSERT_NE(at, keys.end()) << times[k];
        EXPECT_EQ(at->at("key"), std::string(1, c.messages[i][k]));
      }
      EXPECT_EQ(ids[i].at("time"), times[0]);
    }
  }
}

// The 500 ms are 4000 samples, and 480 bits at 1200 a second take 0.4 s or 3200 samples, so the
// data begins at sample 7200. The tests below cut and invert bursts by this position, so it has to
// change together with the lead_ms set in noisy_burst.
const std::size_t kDataStart = 4000 + static_cast<std::size_t>(480 * 8000.0 / 1200.0);  // after 500 ms of lead

// A burst after 500 ms of noise (the noise over everything, at the SNR
// against the burst), behind a ring.
recording call_with(const synth::signal& burst) {
  // The ring is stamped at 0.2 s and the burst brings 500 ms of lead with it, so the carrier
  // starts at 0.7 s. These are the after_ring_ms of 500 and the start of 0.7 that the diagnostics
  // are checked against.
  recording r;
  r.pause(0.2).event("ring").add(burst).pause(0.3);
  return r;
}

synth::signal noisy_burst(const std::vector<uint8_t>& bytes, synth::fsk_standard standard, double dbm0, double snr_db) {
  synth::fsk_params p;
  p.standard = standard;
  p.dbm0 = dbm0;
  p.snr_db = snr_db;
  p.lead_ms = 500.0;
  p.trail_ms = 100.0;
  // A fixed seed repeats the same noise in each run, so the measured level and SNR do not wander
  // across their tolerances from one run to the next.
  p.seed = 11;
  return synth::fsk_caller_id(bytes, {}, p);
}

const std::vector<uint8_t> kMessage = synth::mdmf_message().date_time("12241345").number("5551234567").bytes();

// Where it matters most: a burst that gave no valid message.
TEST(CliBurstDiagnostics, FailingBurstsAreMeasured) {
  const fs::path dir = scratch_dir();
  auto bad = kMessage;
  bad.back() ^= 0x5a;
  auto cut = noisy_burst({0x80, 0x10}, synth::fsk_standard::v23, -35.0, 25.0);
  cut.resize(kDataStart + 30);  // the first start bit, then the line goes quiet
  const struct {
    const char* name;
    synth::signal burst;
    const char* status;
    const char* standard;
    double mark_hz, dbm0, snr_db;
    double message_ms;  // 0: null
  } cases[] = {
      {"bad checksum", noisy_burst(bad, synth::fsk_standard::bell202, -20.0, 20.0), "bad_checksum", "bell202", 1200.0,
       -20.0, 20.0, static_cast<double>(kMessage.size()) * 10.0 / 1.2},
      {"carrier, then nothing", cut, "empty", "v23", 1300.0, -35.0, 25.0, 0.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = call_with(c.burst).analyse(dir, "burst" + std::to_string(n++));
    const auto ids = events_of(lines, "caller_id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].at("status"), c.status);
    const auto& d = ids[0].at("diagnostics");
    EXPECT_EQ(d.at("standard"), c.standard);
    EXPECT_NEAR(d.at("mark").at("hz").get<double>(), c.mark_hz, 2.0);
    EXPECT_NEAR(d.at("level_dbm0").get<double>(), c.dbm0, 0.5);
    // In the telephone band, which holds 3100/4000 of the white noise.
    EXPECT_NEAR(d.at("snr_db").get<double>(), c.snr_db + 10.0 * std::log10(4000.0 / 3100.0), 1.5);
    EXPECT_NEAR(d.at("seizure_bits").get<double>(), 300.0, 8.0);
    if (c.message_ms > 0) {
      EXPECT_NEAR(d.at("message_ms").get<double>(), c.message_ms, 5.0);
    } else {
      EXPECT_TRUE(d.at("message_ms").is_null()) << d;  // no character came
    }
    EXPECT_NEAR(d.at("after_ring_ms").get<double>(), 500.0, 5.0);
    EXPECT_NEAR(d.at("start").get<double>(), 0.7, 0.005);
  }
  // The timeline says the same in two lines under the message.
  const fs::path wav = dir / "burst0.wav";
  const run_result t = run({"analyze", "--events", (dir / "burst0.events").string(), wav.string()});
  EXPECT_NE(t.out.find("burst      bell202, mark 1200.0 Hz"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("seizure 30"), std::string::npos) << t.out;
}

// A phase jump in the mark makes the decoder frame a stray character before
// the message; the message behind it is found.
TEST(CliCallerIdRecovery, StrayByteFromAPhaseJump) {
  const fs::path dir = scratch_dir();
  int n = 0;
  for (const auto standard : {synth::fsk_standard::bell202, synth::fsk_standard::v23})
    for (const std::size_t before : {80, 400}) {
      SCOPED_TRACE(before);
      synth::signal burst = noisy_burst(kMessage, standard, -20.0, 40.0);
      // Negating all samples from here on turns the phase by half a cycle and leaves level and
      // noise power as they were. 80 samples before the data are 10 ms or 12 bits, 400 are 50 ms
      // or 60 bits, so the jump is tried both close to the message and well ahead of it.
      for (std::size_t i = kDataStart - before; i < burst.size(); ++i) burst[i] = -burst[i];
      const auto ids = events_of(call_with(burst).analyse(dir, "jump" + std::to_string(n++)), "caller_id");
      ASSERT_EQ(ids.size(), 1u);
      EXPECT_EQ(ids[0].at("status"), "ok");
      EXPECT_EQ(ids[0].at("skipped_bytes"), 1);
      EXPECT_EQ(ids[0].at("fields").at("number"), "5551234567");
    }
}

// A burst that another modem wrote (bench/fixtures, made by Debian's
// minimodem: 7 samples a bit, 300 seizure and 180 mark bits, MDMF at
// -13 dBm0), read as headerless 16-bit audio: the whole message with its
// fields.
TEST(CliCallerIdRecovery, BurstWrittenByMinimodem) {
  const std::string raw = std::string(TESSIC_SOURCE_DIR) + "/bench/fixtures/minimodem_bell202_mdmf.raw";
  const run_result r = run({"analyze", "--json", "--raw", "s16le", "--rate", "8000", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ids = events_of(json_lines(r.out), "caller_id");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].at("status"), "ok");
  EXPECT_EQ(ids[0].at("type"), "mdmf");
  EXPECT_EQ(ids[0].at("fields").at("number"), "5551234");
  EXPECT_EQ(ids[0].at("fields").at("name"), "MINIMODEM");
}

// --mask-dtmf: every key silenced in the levelled copy, the rest of it
// sample for sample the copy without masking; re-analysed, no key is left.
TEST(CliDtmfMasking, KeysAreSilencedAndNothingElse) {
  const fs::path dir = scratch_dir();
  const std::string card = "4111111111111111";
  recording call;
  call.pause(0.3).keys("A5551234C").pause(0.4).event("ring").pause(0.5).event("hook-off").pause(0.5);
  const double card_at = call.now();
  call.keys(card).pause(0.3).event("hook-on").pause(0.3);
  const fs::path wav = dir / "call.wav";
  const fs::path ev = dir / "call.events";
  audio::write_line_wav(wav.string(), synth::to_pcm(call.audio));
  std::ofstream(ev) << call.events;

  const run_result plain = run({"analyze", "--json", "--events", ev.string(), "--out-dir", (dir / "plain").string(),
                                wav.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const run_result masked = run({"analyze", "--json", "--events", ev.string(), "--out-dir",
                                 (dir / "masked").string(), "--mask-dtmf", wav.string()});
  ASSERT_EQ(masked.status, 0) << masked.err;
  const auto lines = json_lines(masked.out);
  EXPECT_EQ(plain_keys(lines), "A5551234C" + card);  // the analysis itself is the same
  const auto& spans = lines.back().at("masked");
  EXPECT_FALSE(json_lines(plain.out).back().contains("masked"));

  const auto u = audio::read_line_audio((dir / "plain" / "call.wav").string()).samples;
  const auto m = audio::read_line_audio((dir / "masked" / "call.wav").string()).samples;
  ASSERT_EQ(u.size(), m.size());
  std::vector<bool> inside(m.size(), false);
  for (const auto& sp : spans) {
    const auto a = static_cast<std::size_t>(std::llround(sp.at(0).get<double>() * 8000.0));
    const auto b = static_cast<std::size_t>(std::llround(sp.at(1).get<double>() * 8000.0));
    ASSERT_LT(a, b);
    ASSERT_LE(b, m.size());
    for (std::size_t i = a; i < b; ++i) inside[i] = true;
  }
  // Each key's span is its 60 ms tone, the report's block and 20 ms margins.
  const auto masked_samples = static_cast<std::size_t>(std::count(inside.begin(), inside.end(), true));
  EXPECT_LE(masked_samples, samples(0.125 * static_cast<double>(9 + card.size())));
  std::size_t changed_outside = 0, loud_inside = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (inside[i])
      loud_inside += m[i] != 0;
    else
      changed_outside += m[i] != u[i];
  }
  EXPECT_EQ(changed_outside, 0u);
  EXPECT_EQ(loud_inside, 0u);
  // Every tone sent lies inside the spans: the caller ID's keys and the card's.
  const auto covered = [&](double start, double seconds) {
    for (std::size_t i = samples(start); i < samples(start + seconds); ++i)
      if (!inside[i]) return false;
    return true;
  };
  for (std::size_t k = 0; k < 9; ++k) EXPECT_TRUE(covered(0.3 + 0.12 * static_cast<double>(k), 0.06)) << "caller-ID key " << k;
  for (std::size_t k = 0; k < card.size(); ++k)
    EXPECT_TRUE(covered(card_at + 0.12 * static_cast<double>(k), 0.06)) << "card key " << k;

  // The masked copy, analysed again: no key, no caller ID.
  const run_result again = run({"analyze", "--json", "--events", ev.string(), (dir / "masked" / "call.wav").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const auto again_lines = json_lines(again.out);
  EXPECT_EQ(plain_keys(again_lines), "");
  EXPECT_TRUE(events_of(again_lines, "caller_id").empty());
}

// Whatever the tool's detector hears, the masked copy holds no key for
// multimon-ng, over the whole range of keys: quiet ones the AGC lifts, short
// pauses off hook, twist, noise, other sample rates.
TEST(CliDtmfMasking, NoKeyLeftForAnIndependentEar) {
  const fs::path dir = scratch_dir();
  const auto cases = ear_cases();
  std::vector<std::string> on_hook{"analyze", "--json", "--out-dir", (dir / "masked").string(), "--mask-dtmf",
                                   "--events", (dir / "none.events").string()};
  std::vector<std::string> off_hook = on_hook;
  off_hook.back() = (dir / "off.events").string();
  std::ofstream(dir / "none.events") << "";
  std::ofstream(dir / "off.events") << "0.1 hook-off\n";
  std::vector<fs::path> inputs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    inputs.push_back(write_ear_case(cases[i], dir, "case" + std::to_string(i)).first);
    (cases[i].off_hook ? off_hook : on_hook).push_back(inputs.back().string());
  }
  for (const auto* args : {&on_hook, &off_hook}) {
    const run_result r = run(*args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The tool's own detector, on hook (where it arms most easily), hears
  // twist of 8 dB, which multimon-ng does not: a second ear on every copy.
  std::vector<std::string> again{"analyze", "--json"};
  for (const auto& in : inputs) again.push_back((dir / "masked" / in.filename()).string());
  const run_result tool = run(again);
  ASSERT_EQ(tool.status, 0) << tool.err;
  std::size_t heard = 0, left = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string before = multimon_keys(inputs[i]);
    const std::string after = multimon_keys(dir / "masked" / inputs[i].filename());
    EXPECT_EQ(after, "");
    if (cases[i].twist_db >= -4.0 && cases[i].twist_db <= 4.0) {
      EXPECT_EQ(before, cases[i].keys);  // a case to hear
    }
    heard += before.size();
    left += after.size();
  }
  for (const auto& j : json_lines(tool.out))
    if (j.at("event") == "summary") {
      EXPECT_EQ(j.at("dtmf"), "") << j.at("file");
    }
  std::printf("multimon-ng: %zu keys heard in %zu recordings, %zu left after masking\n", heard, cases.size(), left);
}

TEST(CliDtmfMasking, WithoutKeysTheCopyIsTheSame) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", ""});
  const fs::path ev = dir / "call.events";
  ASSERT_EQ(run({"analyze", "--events", ev.string(), "--out-dir", (dir / "plain").string(), wav.string()}).status, 0);
  const run_result masked = run({"analyze", "--json", "--events", ev.string(), "--out-dir", (dir / "masked").string(),
                                 "--mask-dtmf", wav.string()});
  ASSERT_EQ(masked.status, 0) << masked.err;
  // The member has to be there and empty: it shows that masking ran and found nothing, whereas a
  // run without the option has no such member.
  EXPECT_EQ(json_lines(masked.out).back().at("masked"), json::array());
  // Whole files are compared, header included, so masking may not alter the format or the length
  // either.
  EXPECT_EQ(read_text(dir / "masked" / "call.wav"), read_text(dir / "plain" / "call.wav"));
  // Masking needs a copy to mask.
  EXPECT_EQ(run({"analyze", "--mask-dtmf", wav.string()}).status, 2);
}

}  // namespace
}  // namespace tessic::testing
