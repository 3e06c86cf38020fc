// The line analysis through its C interface (libtessic_line), against
// analyze on the same recordings: the same events, key for key and byte for
// byte, however the audio is cut into pieces; and the interface's contract.
#include "tessic_line.h"

#include "host/audio/audio_file.h"
#include "host/audio/resampler.h"
#include "host/events/line_event_list.h"
#include "tests/cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessic::testing {
namespace {

using nlohmann::json;

struct line_deleter {
  void operator()(tessic_line* l) const { tessic_line_destroy(l); }
};
using line_ptr = std::unique_ptr<tessic_line, line_deleter>;

line_ptr make_line(tessic_line_settings s) {
  int err = 1;
  line_ptr l(tessic_line_create(&s, &err));
  EXPECT_EQ(err, TESSIC_LINE_OK) << tessic_line_strerror(err);
  return l;
}

tessic_line_settings defaults() {
  tessic_line_settings s;
  tessic_line_settings_init(&s);
  return s;
}

struct collected {
  std::vector<json> timeline;  // line events, keys and caller IDs, as JSON
  std::vector<tessic_line_event> kinds;  // every event (pointers not kept)
  std::vector<std::string> notices;      // carrier, burst and masked JSON
};

void drain(tessic_line* l, collected& c) {
  tessic_line_event ev;
  int r;
  while ((r = tessic_line_poll(l, &ev)) == 1) {
    ASSERT_NE(ev.json, nullptr);
    ASSERT_EQ(std::string(ev.json).size(), ev.json_length);
    const json j = json::parse(std::string(ev.json, ev.json_length));
    // The sample time is the JSON's time.
    EXPECT_DOUBLE_EQ(static_cast<double>(ev.sample) / 8000.0, j.at("time").get<double>()) << ev.json;
    if (ev.kind == TESSIC_LINE_KIND_LINE_EVENT || ev.kind == TESSIC_LINE_KIND_KEY ||
        ev.kind == TESSIC_LINE_KIND_CALLER_ID)
      c.timeline.push_back(j);
    else
      c.notices.push_back(ev.json);
    ev.json = nullptr;
    ev.bytes = nullptr;
    ev.fields = nullptr;
    c.kinds.push_back(ev);
  }
  ASSERT_EQ(r, 0);
}

// Feeds the recording in pieces of `chunk` samples, each line event of the
// file posted before the block it is due at, as analyze applies it.
collected run_line(const std::vector<int16_t>& samples, const std::vector<events::line_event>& evs,
                   std::size_t chunk, tessic_line_settings s = defaults()) {
  s.queue_capacity = 65536;
  // As analyze: plugged in at the start unless the events plug in themselves.
  s.plug_in = std::none_of(evs.begin(), evs.end(), [](const auto& e) { return e.code == TESSIC_LINE_EVENT_PLUG_IN; });
  collected c;
  line_ptr l = make_line(s);
  if (!l) return c;
  const auto due = events::schedule(evs);
  std::size_t next = 0, at = 0;
  while (at < samples.size()) {
    std::size_t end = std::min(samples.size(), at + chunk);
    if (next < due.size()) end = std::min(end, std::max(at, events::block_of(due[next].seconds) * 160));
    if (end == at) {
      EXPECT_EQ(tessic_line_post_event(l.get(), due[next++].code), TESSIC_LINE_OK);
      continue;
    }
    EXPECT_EQ(tessic_line_feed(l.get(), samples.data() + at, (end - at) * sizeof(int16_t)), TESSIC_LINE_OK);
    at = end;
    drain(l.get(), c);
  }
  for (; next < due.size(); ++next) EXPECT_EQ(tessic_line_post_event(l.get(), due[next].code), TESSIC_LINE_OK);
  EXPECT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_OK);
  drain(l.get(), c);
  EXPECT_EQ(tessic_line_dropped_events(l.get()), 0u);
  return c;
}

// In time order; equal times by their text (a caller ID sent as keys comes
// after its keys on a live line, in front of them in analyze's timeline).
std::vector<std::string> canonical(std::vector<json> v) {
  std::vector<std::pair<double, std::string>> keyed;
  for (auto& j : v) {
    j.erase("file");
    keyed.emplace_back(j.at("time").get<double>(), j.dump());
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

struct parity_case {
  const char* name;
  std::vector<std::string> synth;
};

TEST(LineApi, SameEventsAsAnalyzeHoweverTheAudioIsCut) {
  const std::vector<parity_case> cases = {
      {"bell202", {"--dtmf", "123#"}},
      {"v23_sdmf", {"--standard", "v23", "--sdmf"}},
      {"noisy", {"--snr", "25", "--dtmf", "9*"}},
      {"dtmf_a", {"--standard", "dtmf", "--dtmf", "12"}},
      {"dtmf_danish", {"--standard", "dtmf", "--cid-variant", "danish"}},
      {"dtmf_private", {"--standard", "dtmf", "--cid-variant", "d", "--number", "P"}},
  };
  const fs::path dir = scratch_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path call = synth_call(dir, c.name, c.synth);
    fs::path call_events = call;
    call_events.replace_extension(".events");
    // The call after 23.72 s of quiet noise as well: the line keeps 10 s of
    // raw audio, so the diagnostics and key tones are then measured on a
    // window that has moved.
    const auto quiet = audio::read_line_audio(call.string());
    std::vector<int16_t> padded(189760);
    for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<int16_t>((i * 7919 % 61) - 30);
    padded.insert(padded.end(), quiet.samples.begin(), quiet.samples.end());
    const fs::path late = dir / (std::string(c.name) + "_late.wav");
    audio::write_line_wav(late.string(), padded);
    const auto call_parsed = events::parse_line_events(read_text(call_events));
    ASSERT_FALSE(call_parsed.error);
    std::string late_events;
    for (const auto& e : call_parsed.events)
      late_events += std::to_string(e.seconds + 23.72) + " " + std::string(events::event_name(e.code)) + "\n";
    const fs::path late_events_file = dir / (std::string(c.name) + "_late.events");
    std::ofstream(late_events_file) << late_events;
    for (const auto& [wav, events_file] : {std::pair{call, call_events}, std::pair{late, late_events_file}}) {
    SCOPED_TRACE(wav.filename().string());
    const run_result r = run({"analyze", "--json", "--events", events_file.string(), wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_FALSE(lines.empty());
    lines.pop_back();  // the summary
    const auto expected = canonical(lines);
    bool has_caller_id = false;
    for (const auto& e : expected) has_caller_id = has_caller_id || e.find("caller_id") != std::string::npos;
    EXPECT_TRUE(has_caller_id);

    const auto audio = audio::read_line_audio(wav.string());
    const auto parsed = events::parse_line_events(read_text(events_file));
    ASSERT_FALSE(parsed.error);
    for (const std::size_t chunk : {std::size_t{160}, std::size_t{37}, std::size_t{4001}, audio.samples.size()}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      const collected got = run_line(audio.samples, parsed.events, chunk);
      EXPECT_EQ(canonical(got.timeline), expected);
    }
    }
  }
}

// Events come as they happen: a key's event is out before the next second of
// audio is fed, and the caller ID within a few blocks of its last byte.
TEST(LineApi, EventsComeAsTheyHappen) {
  const fs::path wav = synth_call(scratch_dir(), "call", {"--dtmf", "5"});
  const auto audio = audio::read_line_audio(wav.string());
  line_ptr l = make_line(defaults());
  ASSERT_TRUE(l);
  collected c;
  std::size_t fed = 0;
  std::optional<std::size_t> caller_id_at, key_at;
  for (; fed < audio.samples.size(); fed += 160) {
    const std::size_t n = std::min<std::size_t>(160, audio.samples.size() - fed);
    ASSERT_EQ(tessic_line_feed(l.get(), audio.samples.data() + fed, n * 2), TESSIC_LINE_OK);
    drain(l.get(), c);
    for (const auto& ev : c.kinds) {
      if (ev.kind == TESSIC_LINE_KIND_CALLER_ID && !caller_id_at) {
        caller_id_at = fed + n;
        EXPECT_LE(fed + n, ev.end_sample + 3 * 160) << "caller ID late";
      }
      if (ev.kind == TESSIC_LINE_KIND_KEY && !key_at) {
        key_at = fed + n;
        EXPECT_EQ(ev.key, '5');
        EXPECT_EQ(fed + n, ev.sample + 160) << "key not out in its own block";
      }
    }
  }
  EXPECT_TRUE(caller_id_at);
  EXPECT_TRUE(key_at);
}

TEST(LineApi, CallerIdFieldsBytesAndDiagnostics) {
  const fs::path wav = synth_call(scratch_dir(), "call", {"--number", "5550123", "--name", "A B"});
  const auto audio = audio::read_line_audio(wav.string());
  line_ptr l = make_line(defaults());
  ASSERT_TRUE(l);
  ASSERT_EQ(tessic_line_feed(l.get(), audio.samples.data(), audio.samples.size() * 2), TESSIC_LINE_OK);
  ASSERT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_OK);
  tessic_line_event ev;
  bool seen = false, carrier = false, burst = false;
  while (tessic_line_poll(l.get(), &ev) == 1) {
    carrier = carrier || ev.kind == TESSIC_LINE_KIND_CARRIER;
    burst = burst || ev.kind == TESSIC_LINE_KIND_BURST;
    if (ev.kind != TESSIC_LINE_KIND_CALLER_ID) continue;
    seen = true;
    EXPECT_EQ(ev.standard, TESSIC_LINE_STANDARD_FSK);
    EXPECT_STREQ(ev.status, "ok");
    EXPECT_EQ(ev.checksum_ok, 1);
    EXPECT_EQ(ev.message_type, 0x80u);
    ASSERT_GT(ev.byte_count, 3u);
    EXPECT_EQ(ev.bytes[0], 0x80);
    // The bytes sum to 0 mod 256 with the checksum.
    unsigned sum = 0;
    for (std::size_t i = 0; i < ev.byte_count; ++i) sum += ev.bytes[i];
    EXPECT_EQ(sum % 256, 0u);
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < ev.field_count; ++i)
      fields[ev.fields[i].key] = std::string(ev.fields[i].value, ev.fields[i].value_length);
    EXPECT_EQ(fields["number"], "5550123");
    EXPECT_EQ(fields["name"], "A B");
    ASSERT_EQ(ev.burst.measured, 1);
    EXPECT_NEAR(ev.burst.mark_hz, 1200.0, 15.0);
    EXPECT_NEAR(ev.burst.space_hz, 2200.0, 15.0);
    EXPECT_NEAR(ev.burst.level_dbm0, -13.0, 1.5);
    EXPECT_LT(ev.burst.start_sample, ev.sample);
    EXPECT_GT(ev.burst.end_sample, ev.sample);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(carrier);
  EXPECT_TRUE(burst);
}

// Another rate and float samples go through the resampler: the same keys
// and the same caller-ID bytes as at 8000 Hz.
TEST(LineApi, OtherRatesAndFloatSamples) {
  const fs::path wav = synth_call(scratch_dir(), "call", {"--dtmf", "147"});
  const auto audio = audio::read_line_audio(wav.string());
  const collected at8k = run_line(audio.samples, {}, 4000);
  const auto summary = [](const collected& c) {
    std::string keys, bytes;
    for (const auto& j : c.timeline) {
      if (j.at("event") == "dtmf") keys += j.at("key").get<std::string>();
      if (j.at("event") == "caller_id") bytes += j.at("bytes").get<std::string>();
    }
    return keys + "|" + bytes;
  };
  ASSERT_EQ(summary(at8k).rfind("147|", 0), 0u);
  ASSERT_GT(summary(at8k).size(), 4u);  // and the caller ID's bytes
  struct rate_case {
    uint32_t rate;
    uint32_t format;
  };
  for (const rate_case rc : {rate_case{8000, TESSIC_LINE_FORMAT_F32}, rate_case{16000, TESSIC_LINE_FORMAT_S16},
                             rate_case{44100, TESSIC_LINE_FORMAT_F32}}) {
    SCOPED_TRACE(std::to_string(rc.rate));
    std::vector<float> x(audio.samples.begin(), audio.samples.end());
    for (float& v : x) v /= 32768.0f;
    const auto up = rc.rate == 8000 ? x : audio::resample(x, 8000, rc.rate, 1);
    tessic_line_settings s = defaults();
    s.input_rate = rc.rate;
    s.input_format = rc.format;
    line_ptr l = make_line(s);
    ASSERT_TRUE(l);
    collected c;
    std::vector<int16_t> pcm;
    for (const float v : up) pcm.push_back(audio::float_to_pcm(v));
    const std::size_t width = rc.format == TESSIC_LINE_FORMAT_F32 ? 4 : 2;
    const unsigned char* bytes =
        rc.format == TESSIC_LINE_FORMAT_F32 ? reinterpret_cast<const unsigned char*>(up.data())
                                            : reinterpret_cast<const unsigned char*>(pcm.data());
    for (std::size_t at = 0; at < up.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, up.size() - at);
      ASSERT_EQ(tessic_line_feed(l.get(), bytes + at * width, n * width), TESSIC_LINE_OK);
    }
    ASSERT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_OK);
    drain(l.get(), c);
    EXPECT_EQ(summary(c), summary(at8k));
  }
}

TEST(LineApi, BadArgumentsGetCodes) {
  tessic_line_settings s = defaults();
  int err = 0;
  EXPECT_EQ(tessic_line_create(nullptr, &err), nullptr);
  EXPECT_EQ(err, TESSIC_LINE_ERROR_ARGUMENT);
  struct settings_case {
    const char* name;
    void (*spoil)(tessic_line_settings&);
  };
  const std::vector<settings_case> bad = {
      {"size too small", [](tessic_line_settings& b) { b.size = 8; }},
      {"rate too low", [](tessic_line_settings& b) { b.input_rate = 999; }},
      {"rate too high", [](tessic_line_settings& b) { b.input_rate = 768001; }},
      {"format", [](tessic_line_settings& b) { b.input_format = 7; }},
      {"caller-ID bits", [](tessic_line_settings& b) { b.caller_id = 4; }},
      {"queue empty", [](tessic_line_settings& b) { b.queue_capacity = 0; }},
      {"queue too big", [](tessic_line_settings& b) { b.queue_capacity = 65537; }},
      {"threshold", [](tessic_line_settings& b) { b.dtmf_threshold = 2500; }},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    tessic_line_settings t = s;
    b.spoil(t);
    err = 0;
    EXPECT_EQ(tessic_line_create(&t, &err), nullptr);
    EXPECT_EQ(err, TESSIC_LINE_ERROR_SETTINGS);
  }
  line_ptr l = make_line(s);
  ASSERT_TRUE(l);
  const int16_t one[3] = {1, 2, 3};
  tessic_line_event ev;
  EXPECT_EQ(tessic_line_feed(nullptr, one, 2), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_feed(l.get(), nullptr, 2), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_feed(l.get(), one, 3), TESSIC_LINE_ERROR_ARGUMENT);  // not whole samples
  EXPECT_EQ(tessic_line_feed(l.get(), nullptr, 0), TESSIC_LINE_OK);
  EXPECT_EQ(tessic_line_post_event(l.get(), 0), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_post_event(l.get(), 8), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_poll(l.get(), nullptr), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_poll(nullptr, &ev), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_finish(nullptr), TESSIC_LINE_ERROR_ARGUMENT);
  EXPECT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_OK);
  EXPECT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_ERROR_FINISHED);
  EXPECT_EQ(tessic_line_feed(l.get(), one, 2), TESSIC_LINE_ERROR_FINISHED);
  EXPECT_EQ(tessic_line_post_event(l.get(), TESSIC_LINE_EVENT_RINGING), TESSIC_LINE_ERROR_FINISHED);
  for (int code = 0; code >= -8; --code) EXPECT_NE(tessic_line_strerror(code), nullptr);
  EXPECT_STRNE(tessic_line_strerror(TESSIC_LINE_ERROR_ARGUMENT), tessic_line_strerror(-100));
  EXPECT_EQ(tessic_line_version_number(), static_cast<uint32_t>(TESSIC_LINE_VERSION_NUMBER));
  EXPECT_EQ(std::string(tessic_line_version()), std::to_string(TESSIC_LINE_VERSION_MAJOR) + "." +
                                                    std::to_string(TESSIC_LINE_VERSION_MINOR) + "." +
                                                    std::to_string(TESSIC_LINE_VERSION_PATCH));
  tessic_line_destroy(nullptr);
}

// A settings struct of a size no release of the header had is refused with
// the settings code: one from a newer header than this library's (larger,
// with fields it would ignore) as much as a truncated one. The size of the
// header the library was built with is taken.
TEST(LineApi, SettingsOfAnUnknownSizeAreRefused) {
  struct newer {
    tessic_line_settings known;
    uint64_t later_field;
  } n{};
  tessic_line_settings_init(&n.known);
  n.later_field = 42;
  constexpr auto known = static_cast<uint32_t>(sizeof(tessic_line_settings));
  for (const uint32_t size : {0u, known - 4, known + 4, static_cast<uint32_t>(sizeof n), ~0u}) {
    SCOPED_TRACE(size);
    n.known.size = size;
    int err = 0;
    EXPECT_EQ(tessic_line_create(&n.known, &err), nullptr);
    EXPECT_EQ(err, TESSIC_LINE_ERROR_SETTINGS);
  }
  n.known.size = known;
  int err = 1;
  line_ptr l(tessic_line_create(&n.known, &err));
  EXPECT_TRUE(l);
  EXPECT_EQ(err, TESSIC_LINE_OK);
}

// The DTMF row threshold is the profile's, for every line of the process: a
// line reads the file when it is created and at each plug-in, so a value
// written before a plug-in is the one its keys are measured with. The key
// 0 (941 + 1336 Hz) sounds with a second row tone (697 Hz) at 0.6 of its
// own: a key under a permissive threshold (9999), none under a strict one
// (1000).
TEST(LineApi, DtmfThresholdIsTheProfilesReadAtEachPlugIn) {
  std::vector<int16_t> audio(8000, 0);
  const double pi = 3.14159265358979323846, a = 7000.0;
  for (int i = 0; i < 960; ++i) {
    const double t = i / 8000.0;
    audio.push_back(static_cast<int16_t>(
        a * (std::sin(2 * pi * 941 * t) + std::sin(2 * pi * 1336 * t) + 0.6 * std::sin(2 * pi * 697 * t))));
  }
  audio.resize(audio.size() + 8000, 0);
  const fs::path ini = scratch_dir() / "threshold.ini";
  const auto write_threshold = [&](int value) {
    std::ofstream(ini) << "[device]\ndtmf_thr_rowrel=" << value << "\n";
  };
  const char* before = std::getenv("TESSIC_VAXO_INI");
  const std::string kept = before ? before : "";
  ASSERT_EQ(::setenv("TESSIC_VAXO_INI", ini.c_str(), 1), 0);
  struct threshold_case {
    const char* name;
    int at_creation;
    int plug_in;           // the settings' plug_in
    int before_first_feed; // written after creation (0: nothing written)
    bool post_plug_in;     // a plug-in posted before the audio
    std::string keys;
  };
  const std::vector<threshold_case> cases = {
      {"strict", 1000, 1, 0, false, ""},
      {"permissive", 9999, 1, 0, false, "0"},
      // With plug_in set the line's plug-in comes before its first block,
      // and reads the file again then.
      {"written before the first block", 1000, 1, 9999, false, "0"},
      {"written before a posted plug-in", 1000, 0, 9999, true, "0"},
      {"strict again at the plug-in", 9999, 0, 1000, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_threshold(c.at_creation);
    tessic_line_settings s = defaults();
    s.plug_in = c.plug_in;
    line_ptr l = make_line(s);
    ASSERT_TRUE(l);
    if (c.before_first_feed) write_threshold(c.before_first_feed);
    if (c.post_plug_in) {
      ASSERT_EQ(tessic_line_post_event(l.get(), TESSIC_LINE_EVENT_PLUG_IN), TESSIC_LINE_OK);
    }
    ASSERT_EQ(tessic_line_feed(l.get(), audio.data(), audio.size() * sizeof(int16_t)), TESSIC_LINE_OK);
    ASSERT_EQ(tessic_line_finish(l.get()), TESSIC_LINE_OK);
    collected got;
    drain(l.get(), got);
    std::string keys;
    for (const auto& ev : got.kinds)
      if (ev.kind == TESSIC_LINE_KIND_KEY) keys += ev.key;
    EXPECT_EQ(keys, c.keys);
  }
  if (before)
    ::setenv("TESSIC_VAXO_INI", kept.c_str(), 1);
  else
    ::unsetenv("TESSIC_VAXO_INI");
}

// With a full queue the newest events are dropped and counted; a callback
// takes every event, and a call on its own line from inside it is refused.
TEST(LineApi, QueueBoundAndCallback) {
  const fs::path wav = synth_call(scratch_dir(), "call", {"--dtmf", "123456789"});
  const auto audio = audio::read_line_audio(wav.string());
  tessic_line_settings s = defaults();
  s.queue_capacity = 3;
  line_ptr small = make_line(s);
  ASSERT_TRUE(small);
  ASSERT_EQ(tessic_line_feed(small.get(), audio.samples.data(), audio.samples.size() * 2), TESSIC_LINE_OK);
  ASSERT_EQ(tessic_line_finish(small.get()), TESSIC_LINE_OK);
  collected kept;
  drain(small.get(), kept);
  ASSERT_EQ(kept.kinds.size(), 3u);
  EXPECT_EQ(kept.kinds[0].kind, TESSIC_LINE_KIND_LINE_EVENT);  // the oldest are kept
  const collected all = run_line(audio.samples, {}, 4000);
  EXPECT_EQ(tessic_line_dropped_events(small.get()), all.kinds.size() - 3);

  struct context {
    tessic_line* line = nullptr;
    std::vector<std::string> json;
    std::vector<int> reentry;
    std::size_t audio = 0;
  } ctx;
  s = defaults();
  s.callback = [](void* user, const tessic_line_event* ev) {
    auto* c = static_cast<context*>(user);
    c->json.emplace_back(ev->json, ev->json_length);
    const int16_t x = 0;
    c->reentry.push_back(tessic_line_feed(c->line, &x, 2));
  };
  s.audio_callback = [](void* user, const int16_t*, size_t count) { static_cast<context*>(user)->audio += count; };
  s.user_data = &ctx;
  line_ptr cb = make_line(s);
  ASSERT_TRUE(cb);
  ctx.line = cb.get();
  ASSERT_EQ(tessic_line_feed(cb.get(), audio.samples.data(), audio.samples.size() * 2), TESSIC_LINE_OK);
  ASSERT_EQ(tessic_line_finish(cb.get()), TESSIC_LINE_OK);
  tessic_line_event ev;
  EXPECT_EQ(tessic_line_poll(cb.get(), &ev), 0);
  EXPECT_EQ(ctx.json.size(), all.kinds.size());
  for (const int r : ctx.reentry) EXPECT_EQ(r, TESSIC_LINE_ERROR_BUSY);
  EXPECT_EQ(ctx.audio, audio.samples.size());  // the stored audio, every sample once
}

// Lines share nothing: four lines on four threads at once, each fed its own
// call, give what each gives alone.
TEST(LineApi, LinesOnThreadsAtOnceGiveWhatEachGivesAlone) {
  const fs::path dir = scratch_dir();
  const std::vector<std::vector<std::string>> calls = {
      {"--dtmf", "12"}, {"--standard", "v23", "--dtmf", "34"}, {"--standard", "dtmf"}, {"--snr", "20"}};
  std::vector<std::vector<int16_t>> audio;
  std::vector<std::vector<std::string>> alone;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    audio.push_back(audio::read_line_audio(synth_call(dir, "call" + std::to_string(i), calls[i]).string()).samples);
    alone.push_back(canonical(run_line(audio.back(), {}, 800).timeline));
  }
  std::vector<std::vector<std::string>> together(calls.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) together[i] = canonical(run_line(audio[i], {}, 800).timeline);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_FALSE(alone[i].empty());
    EXPECT_EQ(together[i], alone[i]) << i;
  }
}

}  // namespace
}  // namespace tessic::testing
