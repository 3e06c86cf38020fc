// DTMF masking: the span of a key, merging, and the live masker against the
// whole-file one on keys the tool reports.
#include "host/diagnostics/dtmf_mask.h"
#include "host/diagnostics/dtmf_tone_finder.h"
#include "host/diagnostics/live_dtmf_masker.h"

#include "signals/dtmf_generator.h"
#include "signals/signal.h"
#include "tessic_vtool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tessic::diagnostics {
namespace {

TEST(DtmfMask, SpanOfAKey) {
  // 100 ms of key 5 from sample 4100, reported in block 27 (4320-4480).
  synth::signal s = synth::silence(4100);
  synth::dtmf_params p;
  p.tone_ms = 100.0;
  p.pause_ms = 500.0;
  synth::append(s, synth::dtmf_key('5', p));
  const auto pcm = synth::to_pcm(s);
  const auto tone = measure_dtmf_tone(pcm, '5', 27 * 160);
  ASSERT_TRUE(tone);
  EXPECT_NEAR(static_cast<double>(tone->start_sample), 4100.0, 6.0);
  EXPECT_NEAR(static_cast<double>(tone->end_sample), 4900.0, 6.0);
  // From the earlier of the block before the report and the tone's start,
  // to the tone's end, 20 ms more either side.
  EXPECT_EQ(dtmf_mask_span(pcm, 27, tone), (sample_span{tone->start_sample - 160, tone->end_sample + 160}));
  EXPECT_EQ(dtmf_mask_span(pcm, 25, tone).start, 24u * 160 - 160);
  // The tone not found: to where the power has fallen, plus the margin.
  const sample_span fallback = dtmf_mask_span(pcm, 27, std::nullopt);
  EXPECT_EQ(fallback.start, 26u * 160 - 160);
  EXPECT_GE(fallback.end, 4900u + 160);
  EXPECT_LE(fallback.end, 4900u + 160 + 160);
  // At the start and the end of the audio.
  EXPECT_EQ(dtmf_mask_span(pcm, 0, std::nullopt).start, 0u);
  EXPECT_LE(dtmf_mask_span(pcm, pcm.size() / 160, std::nullopt).end, pcm.size());
}

TEST(DtmfMask, MergeAndSilence) {
  const struct {
    std::vector<sample_span> in;
    std::size_t size;
    std::vector<sample_span> out;
  } cases[] = {
      {{}, 100, {}},
      {{{50, 60}, {10, 20}}, 100, {{10, 20}, {50, 60}}},
      {{{10, 30}, {20, 40}, {40, 45}}, 100, {{10, 45}}},  // overlapping and touching
      {{{10, 20}, {12, 15}}, 100, {{10, 20}}},            // inside another
      {{{90, 150}, {200, 300}, {5, 5}}, 100, {{90, 100}}},  // clipped, empty ones dropped
  };
  for (const auto& c : cases) EXPECT_EQ(merge_spans(c.in, c.size), c.out);
  std::vector<int16_t> a(20, 7);
  const sample_span spans[] = {{2, 4}, {18, 30}};
  silence_spans(a, spans);
  const std::vector<int16_t> want{7, 7, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0};
  EXPECT_EQ(a, want);
}

struct key_sink final : IVaxoToolSink {
  std::vector<char> now;  // keys of the current block
  int32_t agc_disabled() override { return 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { now.push_back(synth::dtmf_key_char(static_cast<int>(code))); }
  void on_cid_carrier() override {}
  void on_cid_byte(uint32_t) override {}
  void reserved6() override {}
};

// Keys of different lengths and pauses, one held for 12 s, through the tool
// block by block: the live masker silences every tone, nothing the
// whole-file masking leaves, and never holds more than the tone and margin.
TEST(LiveDtmfMasker, MasksAsTheWholeFileDoesWithABoundedDelay) {
  ::setenv("TESSIC_VAXO_INI", "/dev/null/tessic_vaxo.ini", 1);  // the default row threshold
  struct press {
    char key;
    double tone_ms, pause_ms;
  };
  const press presses[] = {{'4', 60, 60}, {'1', 40, 45}, {'1', 100, 200}, {'#', 600, 80},
                           {'9', 50, 1000}, {'0', 12000, 300}, {'*', 70, 70}};
  synth::signal s = synth::silence(3000);
  double longest_short = 0.0;
  for (const auto& p : presses) {
    synth::dtmf_params d;
    d.tone_ms = p.tone_ms;
    d.pause_ms = p.pause_ms;
    synth::append(s, synth::dtmf_key(p.key, d));
    if (p.tone_ms < 1000) longest_short = std::max(longest_short, p.tone_ms);
  }
  synth::append(s, synth::silence(4000));
  synth::add_noise_snr(s, 30.0, 3, 3000, s.size() - 4000);
  s.resize(s.size() / 160 * 160);
  const std::vector<int16_t> raw = synth::to_pcm(s);
  std::vector<int16_t> levelled = raw;

  key_sink sink;
  IVaxoTool* tool = create_tessic_vtool(&sink, 0);
  tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
  tool->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  live_dtmf_masker live;
  std::vector<int16_t> out;
  std::vector<sample_span> whole;
  std::vector<sample_span> tones;
  std::string reported;
  std::size_t most_held_short = 0;
  for (std::size_t b = 0; b * 160 < levelled.size(); ++b) {
    tool->handle_record_wave(&levelled[b * 160], 160 * sizeof(int16_t));
    for (const char k : sink.now) {
      reported.push_back(k);
      const auto tone = measure_dtmf_tone(raw, k, b * 160);
      ASSERT_TRUE(tone);
      tones.push_back({tone->start_sample, tone->end_sample});
      whole.push_back(dtmf_mask_span(levelled, b, tone));
    }
    live.push(std::span(raw).subspan(b * 160, 160), std::span(levelled).subspan(b * 160, 160), sink.now, out);
    sink.now.clear();
    if (reported.size() < 6 || reported.size() == 7) most_held_short = std::max(most_held_short, live.held());
    EXPECT_LE(live.held(), live_dtmf_masker::kMaxHeld + 160);
  }
  tool->release();
  live.finish(out);
  ASSERT_EQ(reported, "411#90*");
  ASSERT_EQ(out.size(), levelled.size());

  // The whole-file masking also masks every tone the host finds itself.
  for (const auto& t : find_dtmf_tones(raw)) whole.push_back(tone_mask_span(t, levelled.size()));
  whole = merge_spans(whole, levelled.size());
  std::vector<int16_t> want = levelled;
  silence_spans(want, whole);
  std::vector<int16_t> live_want = levelled;
  silence_spans(live_want, live.spans());
  EXPECT_EQ(out, live_want);  // exactly the levelled audio outside its spans
  // Every tone silenced; what the live masker silences lies within the
  // whole-file spans (its leading margin may be shorter: audio released
  // before the report cannot be called back, and it held the 60 ms before).
  std::size_t missed = 0, extra = 0, short_margin = 0;
  for (const auto& t : tones)
    for (std::size_t i = t.start; i < t.end; ++i) missed += out[i] != 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    extra += out[i] == 0 && want[i] != 0;
    short_margin += want[i] == 0 && out[i] != 0;
  }
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(extra, 0u);
  EXPECT_LE(short_margin, 7u * kMaskMargin);
  // Held: 60 ms, or the key's tone, its margin and a block.
  EXPECT_LE(most_held_short, static_cast<std::size_t>(longest_short * 8) + kMaskMargin + 3 * 160 + live_dtmf_masker::kHold);
}

}  // namespace
}  // namespace tessic::diagnostics
