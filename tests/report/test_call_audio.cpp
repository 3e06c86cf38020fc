// The report's audio kept as an analysis streams: fed a recording in chunks
// with the records coming as a line reports them, it gives the page what the
// whole recording gives (bursts' spectrograms and clips, calls' clips and
// outlines in detail, the overview within its bins), and on a long recording
// it holds no more than its bound.
#include "host/report/audio_clip.h"
#include "host/report/burst_panel.h"
#include "host/report/call_audio.h"
#include "host/report/call_list.h"
#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace tessic::report;
namespace synth = tessic::synth;

struct recording {
  std::vector<int16_t> raw, levelled;
  std::vector<json> records;  // summary last
  double duration() const { return static_cast<double>(raw.size()) / 8000.0; }
};

json line_event(double t, const char* name) { return {{"time", t}, {"event", "line_event"}, {"name", name}}; }
json key(double t) { return {{"time", t}, {"event", "dtmf"}, {"key", "1"}, {"code", 1}}; }
json fsk_burst(double t, double start) {
  return {{"time", t},
          {"event", "caller_id"},
          {"standard", "fsk"},
          {"status", "ok"},
          {"end_time", t + 0.44},
          {"diagnostics", {{"start", start}, {"seizure_ms", 250.0}, {"mark_ms", 150.0}, {"message_ms", 440.0}}}};
}
json dtmf_burst(double t) {
  json keys = json::array();
  for (int k = 0; k < 6; ++k) keys.push_back({{"key", "1"}, {"start", t + 0.12 * k}, {"end", t + 0.12 * k + 0.06}});
  return {{"time", t},          {"event", "caller_id"}, {"standard", "dtmf"}, {"status", "ok"},
          {"end_time", t + 0.7}, {"diagnostics", {{"keys", keys}}}};
}

// Three minutes of line noise with calls: answered (an FSK burst, keys,
// talk), unanswered (rings, a caller ID sent as keys, then quiet), a ring
// cancelled, and a call still off hook at the end. The levelled copy is
// different audio (the raw audio halved and offset), so that a mix-up shows.
const recording& calls() {
  static recording r;
  if (!r.raw.empty()) return r;
  const std::size_t n = 180 * 8000;
  synth::signal s = synth::white_noise(n, -55.0, 4);
  const auto message = synth::mdmf_message().date_time("12241345").number("5551234567").name("JOHN DOE").bytes();
  synth::fsk_params p;
  p.dbm0 = -13.0;
  synth::mix(s, synth::fsk_caller_id(message, {}, p), 4000);
  synth::mix(s, synth::white_noise(40 * 8000, -25.0, 5), 6 * 8000);  // talk
  for (int k = 0; k < 6; ++k) synth::mix(s, synth::tone(697.0, -10.0, 480), static_cast<std::size_t>((70.0 + 0.12 * k) * 8000));
  r.raw = synth::to_pcm(s);
  r.levelled = r.raw;
  for (auto& v : r.levelled) v = static_cast<int16_t>(v / 2 + 3);
  r.records = {line_event(0.0, "plug-in"), line_event(0.2, "ring"), fsk_burst(0.9, 0.5), line_event(5.0, "hook-off")};
  for (int k = 0; k < 10; ++k) r.records.push_back(key(6.04 + 0.2 * k));
  r.records.push_back(line_event(48.0, "hook-on"));
  r.records.push_back(line_event(65.0, "ring"));
  r.records.push_back(dtmf_burst(70.0));
  r.records.push_back(line_event(72.0, "ring"));
  r.records.push_back(line_event(110.0, "ring"));
  r.records.push_back(line_event(111.5, "ring-cancel"));
  r.records.push_back(line_event(111.8, "ring"));
  r.records.push_back(line_event(150.0, "hook-off"));
  r.records.push_back(key(151.0));
  r.records.push_back({{"event", "summary"}, {"ok", true}, {"duration", r.duration()}});
  return r;
}

// When a line reports a record: a line event in its block, a key once its
// tone has gone, a caller ID after its last byte and the measurement's look,
// a caller ID sent as keys a second after its last key.
double reported_at(const json& r) {
  const std::string e = r.value("event", "");
  const double t = r.value("time", 0.0);
  if (e == "dtmf") return t + 0.1;
  if (e == "caller_id") return r.value("end_time", t) + (r.value("standard", "") == "dtmf" ? 1.0 : 0.06);
  return t + 0.02;
}

// Fed in chunks, the levelled audio lagging, each record once the audio to
// its report has come; the bytes held sampled as it goes.
call_audio stream(const recording& rec, std::size_t chunk, std::size_t* most_bytes = nullptr) {
  std::vector<const json*> order;
  for (const auto& r : rec.records)
    if (r.value("event", "") != "summary") order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const json* a, const json* b) { return reported_at(*a) < reported_at(*b); });
  call_audio a(1088);
  const std::size_t lag = 480;
  std::size_t next = 0, levelled = 0;
  for (std::size_t at = 0; at < rec.raw.size(); at += chunk) {
    const std::size_t to = std::min(rec.raw.size(), at + chunk);
    a.recorded(std::span<const int16_t>(rec.raw).subspan(at, to - at), at);
    if (to > lag + levelled) {
      a.levelled(std::span<const int16_t>(rec.levelled).subspan(levelled, to - lag - levelled), levelled);
      levelled = to - lag;
    }
    for (; next < order.size() && reported_at(*order[next]) * 8000.0 <= static_cast<double>(to); ++next) a.event(*order[next]);
    if (most_bytes) *most_bytes = std::max(*most_bytes, a.kept_bytes());
  }
  a.levelled(std::span<const int16_t>(rec.levelled).subspan(levelled), levelled);
  for (; next < order.size(); ++next) a.event(*order[next]);
  a.finish(rec.raw.size());
  return a;
}

// Two Ogg Opus data: URLs hold the same stream: every page the same but for
// the stream's serial number, which libsndfile draws at random for each
// file, and the page checksum that covers it.
bool same_clip(const std::string& a, const std::string& b) {
  const std::string prefix = "data:audio/ogg;base64,";
  if (a.rfind(prefix, 0) != 0 || b.rfind(prefix, 0) != 0) return false;
  const auto decode = [&](const std::string& url) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    unsigned bits = 0, have = 0;
    for (std::size_t i = prefix.size(); i < url.size() && url[i] != '='; ++i) {
      bits = (bits << 6) | static_cast<unsigned>(abc.find(url[i]));
      if ((have += 6) >= 8) out.push_back(static_cast<uint8_t>(bits >> (have -= 8)));
    }
    // Each page: "OggS", version, flags, granule (8), serial (4), sequence (4), checksum (4), segments.
    for (std::size_t at = 0; at + 27 <= out.size();) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + 14), out.begin() + static_cast<std::ptrdiff_t>(at + 18), 0);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + 22), out.begin() + static_cast<std::ptrdiff_t>(at + 26), 0);
      const std::size_t segments = out[at + 26];
      std::size_t body = 0;
      for (std::size_t k = 0; k < segments && at + 27 + k < out.size(); ++k) body += out[at + 27 + k];
      at += 27 + segments + body;
    }
    return out;
  };
  return decode(a) == decode(b);
}

void expect_same(const audio_envelope& got, const audio_envelope& want, const char* what) {
  EXPECT_EQ(got.low, want.low) << what;
  EXPECT_EQ(got.high, want.high) << what;
  ASSERT_EQ(got.rms_db.size(), want.rms_db.size()) << what;
  for (std::size_t c = 0; c < got.rms_db.size(); ++c) EXPECT_EQ(got.rms_db[c], want.rms_db[c]) << what << " column " << c;
}

TEST(CallAudio, StreamedGivesWhatTheWholeRecordingGives) {
  const recording& rec = calls();
  const call_view v = read_call_view(rec.records);
  const auto all_calls = find_calls(v);
  ASSERT_EQ(all_calls.size(), 5u);  // the last unanswered one gone quiet before the handset is lifted
  const auto raw_blocks = make_block_levels(rec.raw);
  const auto levelled_blocks = make_block_levels(rec.levelled);
  for (const std::size_t chunk : {160u, 1600u, 4001u}) {
    SCOPED_TRACE(chunk);
    const call_audio a = stream(rec, chunk);
    ASSERT_TRUE(a.has_audio());
    EXPECT_EQ(a.blocks(), raw_blocks.blocks());
    // Each burst's spectrogram and clip, as its panel asks for them.
    for (const auto& b : v.bursts) {
      const auto [from, to] = burst_extent(b, v.duration);
      const spectrogram got = a.recorded_spectrogram(from, to), want = make_spectrogram(rec.raw, from, to);
      EXPECT_EQ(got.frames, want.frames);
      EXPECT_EQ(got.start, want.start);
      EXPECT_TRUE(got.level == want.level) << "burst at " << b.time;
      EXPECT_TRUE(same_clip(a.recorded_clip(from, to, kBurstBitsPerSecond), opus_data_url(rec.raw, from, to, kBurstBitsPerSecond)))
          << "burst at " << b.time;
    }
    // Each call's clip and outline in detail, as the table and the timeline ask.
    for (const auto& c : all_calls) {
      SCOPED_TRACE(c.from);
      const double to = std::min(v.duration, c.to + (c.hook_off ? 0.0 : 1.0));
      const std::string clip = a.recorded_clip(c.from, to, kCallBitsPerSecond);
      EXPECT_FALSE(clip.empty());
      EXPECT_TRUE(same_clip(clip, opus_data_url(rec.raw, c.from, to, kCallBitsPerSecond)));
      const auto first = static_cast<std::size_t>(std::floor(c.from / 0.02));
      const auto last = std::min(raw_blocks.blocks(), static_cast<std::size_t>(std::ceil(c.to / 0.02)) + 1);
      for (const std::size_t columns : {last - first, (last - first) / 3, std::size_t{7}}) {
        expect_same(a.recorded_detail(first, last, columns), gather(raw_blocks, first, last, columns), "recorded");
        expect_same(a.levelled_detail(first, last, columns), gather(levelled_blocks, first, last, columns), "levelled");
      }
    }
    // Audio the keeper was not asked to keep is not made up.
    EXPECT_EQ(a.recorded_spectrogram(30.0, 31.0).frames, 0u);
    EXPECT_TRUE(a.recorded_clip(30.0, 31.0, kBurstBitsPerSecond).empty());
    EXPECT_TRUE(a.recorded_detail(100, 200, 10).low.empty());
  }
}

// A record that comes after its audio has left the recent audio (no line
// reports that late) costs its burst's stretch and its call's clip and
// detail: the page then shows no audio there rather than the wrong audio.
TEST(CallAudio, TooLateForItsAudioKeepsNone) {
  const auto noise = synth::to_pcm(synth::white_noise(400 * 8000, -40.0, 6));
  const json ring = line_event(10.0, "ring"), burst = fsk_burst(10.9, 10.5), hook_on = line_event(20.0, "hook-on");
  call_audio a(1088);
  for (std::size_t at = 0; at < noise.size(); at += 1600) {
    const auto piece = std::span<const int16_t>(noise).subspan(at, 1600);
    a.recorded(piece, at);
    a.levelled(piece, at);
    if (at == 300 * 8000) {  // 290 s late
      a.event(ring);
      a.event(burst);
      a.event(hook_on);
    }
  }
  a.finish(noise.size());
  const call_view::burst b{10.9, 11.34, &burst, "ok"};
  const auto [from, to] = burst_extent(b, 400.0);
  EXPECT_EQ(a.recorded_spectrogram(from, to).frames, 0u);
  EXPECT_TRUE(a.recorded_clip(from, to, kBurstBitsPerSecond).empty());
  EXPECT_TRUE(a.recorded_clip(10.0, 21.0, kCallBitsPerSecond).empty());
  EXPECT_TRUE(a.recorded_detail(500, 1001, 100).low.empty());
  EXPECT_TRUE(a.has_audio());  // the outlines are whole
}

// A caller ID sent as keys spread over seconds: each burst's stretch is kept
// up to kBurstSeconds, and all of them up to kBurstBudgetSeconds; one past
// either shows no audio, and the others are still drawn.
TEST(CallAudio, BurstStretchesWithinTheirBudget) {
  const auto slow_keys = [](double t, double spread) {
    json keys = json::array();
    for (int k = 0; k < 11; ++k)
      keys.push_back({{"key", "1"}, {"start", t + spread * k / 10.0}, {"end", t + spread * k / 10.0 + 0.06}});
    return json{{"time", t},          {"event", "caller_id"}, {"standard", "dtmf"}, {"status", "ok"},
                {"end_time", t + spread}, {"diagnostics", {{"keys", keys}}}};
  };
  recording rec;
  rec.raw = synth::to_pcm(synth::white_noise(260 * 8000, -40.0, 7));
  rec.levelled = rec.raw;
  rec.records.push_back(slow_keys(5.0, 9.0));  // longer than a stretch may be
  for (int i = 0; i < 15; ++i) rec.records.push_back(slow_keys(20.0 + 15.0 * i, 6.5));  // 7 s stretches: 14 fill the budget
  rec.records.push_back({{"event", "summary"}, {"ok", true}, {"duration", rec.duration()}});
  const call_audio a = stream(rec, 1600);
  const call_view v = read_call_view(rec.records);
  ASSERT_EQ(v.bursts.size(), 16u);
  for (std::size_t i = 0; i < v.bursts.size(); ++i) {
    const auto [from, to] = burst_extent(v.bursts[i], v.duration);
    const bool kept = i >= 1 && i <= 14;
    EXPECT_EQ(a.recorded_spectrogram(from, to).frames > 0, kept) << "burst " << i;
    EXPECT_EQ(a.recorded_clip(from, to, kBurstBitsPerSecond).empty(), !kept) << "burst " << i;
  }
}

// Samples with every value different from its neighbours, so a column edge
// off by one sample shows.
std::vector<int16_t> random_samples(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(-32768, 32767);
  std::vector<int16_t> s(n);
  for (auto& x : s) x = static_cast<int16_t>(v(rng));
  return s;
}

// Up to kOverviewBins samples the overview is make_envelope's; beyond, each
// column lies between those of its range narrowed and widened by the bins'
// width.
TEST(CallAudio, OverviewWithinItsBins) {
  struct row {
    std::size_t samples, columns;
  };
  for (const row r : {row{1, 5}, row{7, 1088}, row{1000, 7}, row{call_audio::kOverviewBins, 1088},
                      row{call_audio::kOverviewBins + 1, 1088}, row{1000003, 1088}, row{300000, 5}}) {
    SCOPED_TRACE(r.samples);
    const auto s = random_samples(r.samples, static_cast<unsigned>(r.samples));
    call_audio a(r.columns);
    for (std::size_t at = 0; at < s.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, s.size() - at);
      a.recorded(std::span<const int16_t>(s).subspan(at, n), at);
      a.levelled(std::span<const int16_t>(s).subspan(at, n), at);
    }
    a.finish(s.size());
    const auto want = make_envelope(s, r.columns);
    EXPECT_EQ(a.recorded_envelope().samples, s.size());
    if (r.samples <= call_audio::kOverviewBins) {
      expect_same(a.recorded_envelope(), want, "recorded");
      expect_same(a.levelled_envelope(), want, "levelled");
      continue;
    }
    std::size_t width = 1;
    while ((r.samples + width - 1) / width > call_audio::kOverviewBins) width *= 2;
    const auto& got = a.recorded_envelope();
    ASSERT_EQ(got.low.size(), r.columns);
    for (std::size_t c = 0; c < r.columns; ++c) {
      const std::size_t from = c * r.samples / r.columns, to = (c + 1) * r.samples / r.columns;
      const auto lo_in = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(from + width), s.begin() + static_cast<std::ptrdiff_t>(to - width));
      const auto lo_out = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(from > width ? from - width : 0),
                                            s.begin() + static_cast<std::ptrdiff_t>(std::min(r.samples, to + width)));
      EXPECT_LE(got.low[c], lo_in) << "column " << c;
      EXPECT_GE(got.low[c], lo_out) << "column " << c;
    }
  }
}

TEST(CallAudio, ClipEncodedInPiecesIsTheClipEncodedAtOnce) {
  const auto s = random_samples(12345, 9);
  const std::string whole = opus_data_url(s, 0.0, 12345 / 8000.0, kCallBitsPerSecond);
  EXPECT_FALSE(same_clip(whole, opus_data_url(s, 0.0, 12344 / 8000.0, kCallBitsPerSecond)));  // one sample fewer
  for (const std::size_t piece : {1u, 37u, 160u, 1600u}) {
    opus_stream clip(kCallBitsPerSecond);
    for (std::size_t at = 0; at < s.size(); at += piece)
      clip.add(std::span<const int16_t>(s).subspan(at, std::min(piece, s.size() - at)));
    EXPECT_EQ(clip.samples(), s.size());
    EXPECT_TRUE(same_clip(clip.finish(), whole)) << piece;
  }
}

// Two hours of line noise with a call every two minutes (a burst, keys, 20 s
// off hook): the keeper holds no more than its bound all along, still
// carries the first bursts and the calls the page's minutes allow, and
// leaves the rest out as the page does.
TEST(CallAudio, LongRecordingStaysWithinItsBound) {
  recording rec;
  const std::size_t n = 2 * 3600 * 8000;
  const auto noise = synth::to_pcm(synth::white_noise(8000 * 7 + 13, -50.0, 8));
  rec.raw.resize(n);
  for (std::size_t i = 0; i < n; ++i) rec.raw[i] = noise[i % noise.size()];
  rec.levelled = rec.raw;
  for (double t = 10.0; t + 120.0 <= 7200.0; t += 120.0) {
    rec.records.push_back(line_event(t, "ring"));
    rec.records.push_back(fsk_burst(t + 0.9, t + 0.5));
    rec.records.push_back(line_event(t + 5.0, "hook-off"));
    for (int k = 0; k < 10; ++k) rec.records.push_back(key(t + 6.0 + 0.2 * k));
    rec.records.push_back(line_event(t + 25.0, "hook-on"));
  }
  rec.records.push_back({{"event", "summary"}, {"ok", true}, {"duration", rec.duration()}});
  std::size_t most = 0;
  const call_audio a = stream(rec, 1600, &most);
  EXPECT_LE(most, call_audio::kMaxKeptBytes);
  EXPECT_LE(a.kept_bytes(), call_audio::kMaxKeptBytes);
  RecordProperty("most_bytes", std::to_string(most));

  const call_view v = read_call_view(rec.records);
  for (std::size_t i = 0; i < v.bursts.size(); ++i) {
    const auto [from, to] = burst_extent(v.bursts[i], v.duration);
    EXPECT_EQ(a.recorded_spectrogram(from, to).frames > 0, i < kMaxSpectrograms) << "burst " << i;
  }
  // 25 s calls: 24 fill the page's ten minutes, the rest are left out.
  const auto found = find_calls(v);
  ASSERT_EQ(found.size(), 59u);
  for (std::size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(a.recorded_clip(found[i].from, found[i].to, kCallBitsPerSecond).empty(), i >= 24) << "call " << i;
}

}  // namespace
