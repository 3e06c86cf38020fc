// The HTML call report's own cost, on top of the analysis: the outlines of
// the audio as recorded and levelled, the bursts' spectrograms and the page,
// for 1 minute, 10 minutes and 1 hour of audio (a caller-ID burst, keys, and
// line noise throughout), and for an hour of thirty calls. Counters: page_bytes (the file's size) and
// audio_s (seconds of audio per page), kept_bytes (the audio kept for the page). One core.
#include "host/report/call_audio.h"
#include "host/report/call_page.h"
#include "host/report/timeline_svg.h"
#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using tessic::report::json;

struct call {
  std::vector<int16_t> pcm;
  std::vector<json> records;
};

// Line noise at -60 dBm0, a Bell 202 burst at 0.5 s, ten keys after hook-off
// at 5 s; the records as analyze --json writes them for such a call.
const call& make_call(int minutes) {
  static std::map<int, call> made;
  auto& c = made[minutes];
  if (!c.pcm.empty()) return c;
  namespace synth = tessic::synth;
  const std::size_t n = static_cast<std::size_t>(minutes) * 60 * 8000;
  synth::signal s = synth::white_noise(n, -60.0, 1);
  const auto message = synth::mdmf_message().date_time("12241345").number("5551234567").name("JOHN DOE").bytes();
  synth::fsk_params p;
  p.dbm0 = -13.0;
  synth::mix(s, synth::fsk_caller_id(message, {}, p), 4000);
  for (int k = 0; k < 10; ++k) {
    synth::signal tone = synth::tone(697.0, -10.0, 640);
    synth::mix(tone, synth::tone(1209.0, -10.0, 640));
    synth::mix(s, tone, static_cast<std::size_t>((6.0 + 0.2 * k) * 8000));
  }
  c.pcm = synth::to_pcm(s);
  const double duration = static_cast<double>(n) / 8000.0;
  const std::string f = "call.wav";
  c.records.push_back({{"file", f}, {"time", 0.0}, {"event", "line_event"}, {"name", "plug-in"}});
  c.records.push_back({{"file", f}, {"time", 0.2}, {"event", "line_event"}, {"name", "ring"}});
  c.records.push_back(
      {{"file", f}, {"time", 0.9}, {"event", "caller_id"}, {"bytes", "80 ..."}, {"checksum_ok", true},
       {"fields", {{"datetime", "12241345"}, {"number", "5551234567"}, {"name", "JOHN DOE"}}}, {"type", "mdmf"},
       {"status", "ok"}, {"end_time", 1.3}, {"extra_bytes", 0}, {"skipped_bytes", 0},
       {"diagnostics",
        {{"standard", "bell202"}, {"mark", {{"hz", 1200.0}, {"offset_hz", 0.0}, {"offset_pct", 0.0}, {"dbm0", -13.0}}},
         {"space", {{"hz", 2200.0}, {"offset_hz", 0.0}, {"offset_pct", 0.0}, {"dbm0", -13.0}}},
         {"level_dbm0", -13.0}, {"twist_db", 0.0}, {"noise_dbm0", -60.0}, {"snr_db", 47.0}, {"start", 0.5},
         {"end", 1.34}, {"seizure_ms", 250.0}, {"seizure_bits", 300}, {"mark_ms", 150.0}, {"message_ms", 440.0},
         {"after_ring_ms", 300.0}}}});
  c.records.push_back({{"file", f}, {"time", 5.0}, {"event", "line_event"}, {"name", "hook-off"}});
  for (int k = 0; k < 10; ++k)
    c.records.push_back({{"file", f}, {"time", 6.04 + 0.2 * k}, {"event", "dtmf"}, {"key", "1"}, {"code", 1}});
  c.records.push_back({{"file", f}, {"time", duration - 1.0}, {"event", "line_event"}, {"name", "hook-on"}});
  c.records.push_back({{"file", f},          {"event", "summary"},  {"ok", true},
                       {"duration", duration}, {"blocks", n / 160},  {"source", {{"format", "WAV"}, {"sample_rate", 8000}, {"channels", 1}, {"frames", n}}},
                       {"caller_ids", 1},    {"caller_ids_ok", 1},  {"carriers", 1},
                       {"stray_cid_bytes", 0}, {"dtmf", "1111111111"}, {"truncated", false}, {"non_finite_samples", 0}});
  return c;
}

// The page of c drawn over and over, with its size and length as counters.
// The levelled audio: here the same samples, which costs the same to outline.
void draw_pages(benchmark::State& state, const call& c, const std::string& label) {
  std::size_t bytes = 0, kept = 0;
  for (auto _ : state) {
    const auto audio =
        tessic::report::whole_call_audio(c.pcm, c.pcm, c.records, tessic::report::timeline_geometry::kColumns);
    kept = audio.kept_bytes();
    const std::string page = tessic::report::call_page(c.records, audio, {{{"AGC", "on"}}, "bench", ""});
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["kept_bytes"] = static_cast<double>(kept);  // the audio the report kept for the page
  state.counters["audio_s"] = static_cast<double>(c.pcm.size()) / 8000.0;
  state.SetLabel(label);
}

void BM_report_page(benchmark::State& state) {
  draw_pages(state, make_call(static_cast<int>(state.range(0))), std::to_string(state.range(0)) + " min");
}
BENCHMARK(BM_report_page)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A day of calls: an hour with a call every two minutes (30 calls), each a
// burst, the handset lifted at 5 s, ten keys and a minute of talk (noise at
// -25 dBm0) before it goes back; line noise throughout.
const call& make_day() {
  static call c;
  if (!c.pcm.empty()) return c;
  namespace synth = tessic::synth;
  constexpr int kCalls = 30;
  constexpr double kEvery = 120.0, kTalk = 60.0;
  const std::size_t n = 3600 * 8000;
  synth::signal s = synth::white_noise(n, -60.0, 1);
  const auto message = synth::mdmf_message().date_time("12241345").number("5551234567").name("JOHN DOE").bytes();
  synth::fsk_params p;
  p.dbm0 = -13.0;
  const synth::signal burst = synth::fsk_caller_id(message, {}, p);
  const synth::signal talk = synth::white_noise(static_cast<std::size_t>(kTalk * 8000), -25.0, 2);
  const std::string f = "day.wav";
  c.records.push_back({{"file", f}, {"time", 0.0}, {"event", "line_event"}, {"name", "plug-in"}});
  for (int k = 0; k < kCalls; ++k) {
    const double t = k * kEvery;
    synth::mix(s, burst, static_cast<std::size_t>((t + 0.5) * 8000));
    synth::mix(s, talk, static_cast<std::size_t>((t + 8.0) * 8000));
    c.records.push_back({{"file", f}, {"time", t + 0.2}, {"event", "line_event"}, {"name", "ring"}});
    c.records.push_back(
        {{"file", f}, {"time", t + 0.9}, {"event", "caller_id"}, {"bytes", "80 ..."}, {"checksum_ok", true},
         {"fields", {{"datetime", "12241345"}, {"number", "5551234567"}, {"name", "JOHN DOE"}}}, {"type", "mdmf"},
         {"status", "ok"}, {"end_time", t + 1.3}, {"extra_bytes", 0}, {"skipped_bytes", 0},
         {"diagnostics", {{"standard", "bell202"}, {"level_dbm0", -13.0}, {"snr_db", 47.0}, {"start", t + 0.5},
                          {"end", t + 1.34}, {"seizure_ms", 250.0}, {"mark_ms", 150.0}, {"message_ms", 440.0}}}});
    c.records.push_back({{"file", f}, {"time", t + 5.0}, {"event", "line_event"}, {"name", "hook-off"}});
    for (int key = 0; key < 10; ++key) {
      synth::signal tone = synth::tone(697.0, -10.0, 640);
      synth::mix(tone, synth::tone(1209.0, -10.0, 640));
      synth::mix(s, tone, static_cast<std::size_t>((t + 6.0 + 0.2 * key) * 8000));
      c.records.push_back({{"file", f}, {"time", t + 6.04 + 0.2 * key}, {"event", "dtmf"}, {"key", "1"}, {"code", 1}});
    }
    c.records.push_back({{"file", f}, {"time", t + 8.0 + kTalk}, {"event", "line_event"}, {"name", "hook-on"}});
  }
  c.pcm = synth::to_pcm(s);
  c.records.push_back({{"file", f},          {"event", "summary"},  {"ok", true},
                       {"duration", 3600.0}, {"blocks", n / 160},  {"source", {{"format", "WAV"}, {"sample_rate", 8000}, {"channels", 1}, {"frames", n}}},
                       {"caller_ids", kCalls}, {"caller_ids_ok", kCalls}, {"carriers", kCalls},
                       {"stray_cid_bytes", 0}, {"dtmf", std::string(10 * kCalls, '1')}, {"truncated", false}, {"non_finite_samples", 0}});
  return c;
}

void BM_report_day(benchmark::State& state) { draw_pages(state, make_day(), "60 min, 30 calls"); }
BENCHMARK(BM_report_day)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
