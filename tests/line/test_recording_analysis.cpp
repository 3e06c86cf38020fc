// A recording's analysis as it is read: the same entries however the audio
// is cut, in timeline order, each handed on a few blocks after its end (not
// at the end of the recording), and the stored audio complete.
#include "host/line/recording_analysis.h"

#include "host/audio/audio_file.h"
#include "host/events/line_event_list.h"
#include "host/line/event_json.h"
#include "tessic_vtool.h"
#include "tests/cli/cli_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tessic::testing {
namespace {

using line::timeline_entry;

struct handed_entry {
  std::string json;
  timeline_entry entry;
  std::size_t stored_then;  // stored samples handed on before it
};

class collector final : public line::recording_listener {
 public:
  void entry(const timeline_entry& e) override { entries.push_back({line::entry_json(e).dump(), e, stored_count}); }
  void stored(std::span<const int16_t> samples) override {
    stored_count += samples.size();
    stored_samples.insert(stored_samples.end(), samples.begin(), samples.end());
  }
  std::vector<handed_entry> entries;
  std::vector<int16_t> stored_samples;
  std::size_t stored_count = 0;
};

// The block an entry's event ends in: a caller ID's last byte or key.
std::size_t end_block(const timeline_entry& e) {
  if (e.what != timeline_entry::kind::caller_id) return e.block;
  return e.dtmf_cid ? e.dtmf_cid->end_block : e.group.end_block;
}

struct call_case {
  const char* label;
  std::vector<std::string> synth;
  bool mask;
};

TEST(RecordingAnalysis, SameEntriesInTimelineOrderSoonAfterEachEnds) {
  const fs::path dir = scratch_dir();
  const call_case calls[] = {
      {"FSK caller ID and keys", {"--dtmf", "123#"}, false},
      {"caller ID sent as keys, keys masked", {"--standard", "dtmf", "--dtmf", "42"}, true},
      {"V.23 in noise", {"--standard", "v23", "--snr", "12", "--dtmf", "9"}, false},
  };
  std::size_t n = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.label);
    const std::string name = "call" + std::to_string(++n);
    const fs::path wav = synth_call(dir, name, c.synth);
    const auto audio = audio::read_line_audio(wav.string()).samples;
    const auto parsed = events::parse_line_events(read_text(dir / (name + ".events")));
    ASSERT_FALSE(parsed.error);
    line::recording_settings settings;
    settings.line.mask_dtmf = c.mask;
    settings.line.empty_carriers = true;
    settings.events = parsed.events;
    std::vector<std::string> whole;
    for (const std::size_t chunk : {audio.size(), std::size_t{1}, std::size_t{37}, std::size_t{160}, std::size_t{4001}}) {
      SCOPED_TRACE("pieces of " + std::to_string(chunk));
      collector got;
      line::recording_analysis analysis(settings, got, nullptr);
      for (std::size_t at = 0; at < audio.size(); at += chunk)
        analysis.feed(std::span<const int16_t>(audio).subspan(at, std::min(chunk, audio.size() - at)));
      const auto summary = analysis.finish();
      EXPECT_EQ(summary.samples, audio.size());
      EXPECT_EQ(summary.blocks, (audio.size() + 159) / 160);
      EXPECT_EQ(got.stored_samples.size(), audio.size());
      EXPECT_EQ(summary.masked.has_value(), c.mask);
      std::vector<std::string> jsons;
      std::size_t burst_end = 0;  // of the latest caller ID sent as keys
      for (std::size_t i = 0; i < got.entries.size(); ++i) {
        const auto& h = got.entries[i];
        jsons.push_back(h.json);
        if (i > 0) {
          EXPECT_LE(got.entries[i - 1].entry.block, h.entry.block) << h.json;
        }
        if (h.entry.dtmf_cid) burst_end = end_block(h.entry);
        // Within half a second of its end (masking holds the audio a little
        // longer than the entries), never only at the end of the recording;
        // a caller ID's keys come after it, once its last key is known.
        if (chunk <= 4001) {
          const std::size_t end = h.entry.grouped ? burst_end : end_block(h.entry);
          const std::size_t due = (end + 1) * 160 + 4000 + chunk;
          EXPECT_LE(h.stored_then, due) << h.json;
        }
      }
      // A caller ID sent as keys comes in front of its first key, which it groups.
      for (std::size_t i = 0; i < got.entries.size(); ++i) {
        const auto& e = got.entries[i].entry;
        if (!e.dtmf_cid) continue;
        ASSERT_LT(i + 1, got.entries.size());
        EXPECT_EQ(got.entries[i + 1].entry.what, timeline_entry::kind::dtmf);
        EXPECT_EQ(got.entries[i + 1].entry.block, e.block);
        EXPECT_TRUE(got.entries[i + 1].entry.grouped);
      }
      if (whole.empty())
        whole = jsons;
      else
        EXPECT_EQ(jsons, whole);
    }
    EXPECT_TRUE(std::any_of(whole.begin(), whole.end(),
                            [](const std::string& j) { return j.find("\"caller_id\"") != std::string::npos; }));
  }
}

// What an observer gets: the recorded and the stored samples each once, in
// order from 0 and without gaps (recorded as the audio went in, before the
// AGC: the input itself), the listener's entries, each after the audio it
// concerns, and the end with the number of samples.
TEST(RecordingAnalysis, ObserverFollowsTheAudioAndTheEntries) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", "7"});
  const auto audio = audio::read_line_audio(wav.string()).samples;
  const auto parsed = events::parse_line_events(read_text(dir / "call.events"));
  ASSERT_FALSE(parsed.error);
  struct observer final : line::audio_observer {
    void recorded(std::span<const int16_t> s, std::size_t first) override {
      EXPECT_EQ(first, recorded_samples.size());
      recorded_samples.insert(recorded_samples.end(), s.begin(), s.end());
    }
    void stored(std::span<const int16_t> s, std::size_t first) override {
      EXPECT_EQ(first, stored_count);
      stored_count += s.size();
    }
    void reported(const line::line_output& o) override {
      if (o.what != line::line_output::kind::entry) return;
      entries.push_back(line::entry_json(o.entry).dump());
      EXPECT_LE(end_block(o.entry) * 160, recorded_samples.size()) << entries.back();
    }
    void finished(std::size_t samples) override { end = samples; }
    std::vector<int16_t> recorded_samples;
    std::size_t stored_count = 0;
    std::vector<std::string> entries;
    std::optional<std::size_t> end;
  } seen;
  line::recording_settings settings;
  settings.line.empty_carriers = true;
  settings.events = parsed.events;
  collector got;
  line::recording_analysis analysis(settings, got, &seen);
  for (std::size_t at = 0; at < audio.size(); at += 1000)
    analysis.feed(std::span<const int16_t>(audio).subspan(at, std::min<std::size_t>(1000, audio.size() - at)));
  analysis.finish();
  EXPECT_EQ(seen.recorded_samples, audio);
  EXPECT_EQ(seen.stored_count, audio.size());
  EXPECT_EQ(seen.end, std::optional<std::size_t>(audio.size()));
  std::vector<std::string> listened;
  for (const auto& h : got.entries) listened.push_back(h.json);
  EXPECT_EQ(seen.entries, listened);
  EXPECT_FALSE(listened.empty());
}

// A caller ID before the first ring (plugged in, on hook) gets its burst's
// time after that ring, negative, as soon as it is found: the ring is the
// events'; without a ring, none.
TEST(RecordingAnalysis, CallerIdBeforeTheFirstRingGetsItsTimeToTheRing) {
  const fs::path dir = scratch_dir();
  const fs::path wav = synth_call(dir, "call", {"--dtmf", ""});
  auto audio = audio::read_line_audio(wav.string()).samples;
  audio.resize(audio.size() + 14 * 8000, 0);  // room for a late ring
  struct ring_case {
    const char* label;
    std::optional<double> ring_at;  // seconds
    bool timed;
  };
  const ring_case cases[] = {
      {"ring after the burst", 2.5, true},
      {"no ring", std::nullopt, false},
      {"ring long after", 14.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    line::recording_settings settings;
    settings.events.push_back({0.0, TESSIC_EVENT_PLUG_IN});
    if (c.ring_at) settings.events.push_back({*c.ring_at, TESSIC_EVENT_RINGING});
    collector got;
    line::recording_analysis analysis(settings, got, nullptr);
    for (std::size_t at = 0; at < audio.size(); at += 4096)
      analysis.feed(std::span<const int16_t>(audio).subspan(at, std::min<std::size_t>(4096, audio.size() - at)));
    analysis.finish();
    std::size_t ids = 0;
    for (const auto& h : got.entries) {
      if (h.entry.what != timeline_entry::kind::caller_id) continue;
      ++ids;
      // Written soon after its end, ring or none.
      EXPECT_LE(h.stored_then, (end_block(h.entry) + 1) * 160 + 4000 + 4096);
      ASSERT_TRUE(h.entry.burst);
      const auto& d = *h.entry.burst;
      if (c.timed) {
        ASSERT_TRUE(d.after_ring_ms);
        EXPECT_DOUBLE_EQ(*d.after_ring_ms,
                         (static_cast<double>(d.start_sample) - *c.ring_at * 8000.0) / 8.0);
        EXPECT_LT(*d.after_ring_ms, 0.0);
      } else {
        EXPECT_FALSE(d.after_ring_ms);
      }
    }
    EXPECT_EQ(ids, 1u);
    for (std::size_t i = 1; i < got.entries.size(); ++i)
      EXPECT_LE(got.entries[i - 1].entry.block, got.entries[i].entry.block);
  }
}

}  // namespace
}  // namespace tessic::testing
