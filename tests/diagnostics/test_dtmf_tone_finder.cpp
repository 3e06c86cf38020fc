// The host's own DTMF tone finder: which frames hold a key, where tones start
// and end, and the stream giving the same tones as the whole recording.
#include "host/diagnostics/dtmf_tone_finder.h"

#include "signals/dtmf_generator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessic::diagnostics {
namespace {

std::vector<int16_t> key_frame(char key, double dbm0, double twist_db, double freq_dev, double snr_db) {
  synth::dtmf_params p;
  p.dbm0 = dbm0;
  p.twist_db = twist_db;
  p.freq_dev = freq_dev;
  p.tone_ms = 20.0;
  p.pause_ms = 0.0;
  synth::signal s = synth::dtmf_key(key, p);
  if (snr_db < 100) synth::add_noise_snr(s, snr_db, 5);
  return synth::to_pcm(s);
}

TEST(DtmfToneFinder, WhichFramesHoldAKey) {
  const struct {
    const char* what;
    char key;
    double dbm0, twist_db, freq_dev, snr_db;
    char found;  // 0: none
  } cases[] = {
      {"nominal", '5', -10, 0, 0, 1000, '5'},
      {"loud", 'D', -3, 0, 0, 1000, 'D'},
      {"quiet, below the tool's floor", '1', -36, 0, 0, 1000, '1'},
      {"at -50 dBm0", '#', -50, 0, 0, 1000, '#'},
      {"at -50 dBm0 in noise", '0', -50, 0, 0, 15, '0'},
      {"twist +8 dB, the row at -50", '9', -42, 8, 0, 1000, '9'},
      {"twist -8 dB", '*', -11, -8, 0, 1000, '*'},
      {"twist +8 dB in noise", 'A', -20, 8, 0, 15, 'A'},
      {"2 % off", '3', -20, 0, 0.02, 1000, '3'},
      {"-2.5 % off", '7', -20, 0, -0.025, 1000, '7'},
      {"15 dB SNR", 'B', -20, 0, 0, 15, 'B'},
      {"below the floor", '5', -64, 0, 0, 1000, 0},
      {"twist of 14 dB", '5', -10, 14, 0, 1000, 0},
      {"buried in noise", '5', -20, 0, 0, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = key_frame(c.key, c.dbm0, c.twist_db, c.freq_dev, c.snr_db);
    ASSERT_EQ(frame.size(), dtmf_tone_finder::kFrame);
    EXPECT_EQ(dtmf_tone_finder::frame_key(frame), c.found);
  }
  // One tone alone, a pair between the keys' tones, silence, a DC offset, noise.
  synth::signal one = synth::tone(770.0, -10.0, 160);
  EXPECT_EQ(dtmf_tone_finder::frame_key(synth::to_pcm(one)), 0);
  synth::signal pair = synth::tone(600.0, -10.0, 160);
  synth::mix(pair, synth::tone(1100.0, -10.0, 160));
  EXPECT_EQ(dtmf_tone_finder::frame_key(synth::to_pcm(pair)), 0);
  EXPECT_EQ(dtmf_tone_finder::frame_key(std::vector<int16_t>(160, 0)), 0);
  EXPECT_EQ(dtmf_tone_finder::frame_key(std::vector<int16_t>(160, 5000)), 0);
  synth::signal noise = synth::silence(160);
  synth::add_noise_snr(noise, 0.0, 3);
  EXPECT_EQ(dtmf_tone_finder::frame_key(synth::to_pcm(noise)), 0);
  // A key on a large DC offset is still the key.
  auto offset = key_frame('6', -20, 0, 0, 1000);
  for (auto& v : offset) v = static_cast<int16_t>(v + 8000);
  EXPECT_EQ(dtmf_tone_finder::frame_key(offset), '6');
}

// Keys of 40 to 200 ms after pauses of 20 to 100 ms, at many alignments to
// the 10 ms hop: each tone lies inside one span but for at most 5 ms of its
// edges, each span holds one tone and runs past its ends by less than a frame; the stream in blocks of any
// size gives the same spans.
TEST(DtmfToneFinder, SpansCoverEachToneAndStreamAsTheWhole) {
  const struct {
    char key;
    double tone_ms, pause_ms;
  } presses[] = {{'1', 40, 20}, {'2', 40, 23}, {'3', 45, 31}, {'5', 40, 20}, {'6', 60, 20},
                 {'D', 200, 100}, {'#', 40, 27}, {'0', 41, 20}, {'*', 100, 57}};
  synth::signal s = synth::silence(1003);
  std::vector<sample_span> tones;
  for (const auto& p : presses) {
    synth::dtmf_params d;
    d.dbm0 = -30.0;
    d.tone_ms = p.tone_ms;
    d.pause_ms = p.pause_ms;
    const std::size_t at = s.size();
    tones.push_back({at, at + static_cast<std::size_t>(p.tone_ms * 8)});
    synth::append(s, synth::dtmf_key(p.key, d));
  }
  synth::append(s, synth::silence(1000));
  synth::add_noise_snr(s, 20.0, 9, 0, s.size());
  const auto pcm = synth::to_pcm(s);
  const auto spans = find_dtmf_tones(pcm);
  ASSERT_EQ(spans.size(), tones.size());
  for (std::size_t i = 0; i < tones.size(); ++i) {
    SCOPED_TRACE(i);
    // In noise up to 5 ms of an edge may fall outside (a mask's margin is 20 ms).
    EXPECT_LE(spans[i].start, tones[i].start + 40);
    EXPECT_GE(spans[i].end + 40, tones[i].end);
    EXPECT_LT(tones[i].start - std::min(tones[i].start, spans[i].start), dtmf_tone_finder::kFrame);
    EXPECT_LT(spans[i].end - std::min(spans[i].end, tones[i].end), dtmf_tone_finder::kFrame);
    if (i + 1 < tones.size()) {
      EXPECT_LT(spans[i].end, tones[i + 1].start + 8);
    }
  }
  for (const std::size_t block : {1u, 7u, 160u, 1000u}) {
    SCOPED_TRACE(block);
    dtmf_tone_finder f;
    std::vector<sample_span> got;
    for (std::size_t at = 0; at < pcm.size(); at += block) {
      f.push(std::span(pcm).subspan(at, std::min(block, pcm.size() - at)));
      // Nothing still to come starts before pending_from.
      for (const auto& t : f.take()) got.push_back(t);
      for (const auto& t : spans) {
        if (std::find(got.begin(), got.end(), t) == got.end()) {
          EXPECT_LE(f.pending_from(), t.start);
        }
      }
    }
    f.finish();
    for (const auto& t : f.take()) got.push_back(t);
    EXPECT_EQ(got, spans);
  }
}

// A tone that lasts to the end of the stream ends there; a key shorter than
// three frames is not a tone.
TEST(DtmfToneFinder, EdgesOfTheStream) {
  synth::dtmf_params d;
  d.tone_ms = 300.0;
  d.pause_ms = 0.0;
  synth::signal s = synth::silence(400);
  synth::append(s, synth::dtmf_key('8', d));
  const auto spans = find_dtmf_tones(synth::to_pcm(s));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].end, s.size() / dtmf_tone_finder::kHop * dtmf_tone_finder::kHop);
  d.tone_ms = 12.0;
  d.pause_ms = 100.0;
  synth::signal short_key = synth::silence(400);
  synth::append(short_key, synth::dtmf_key('8', d));
  EXPECT_TRUE(find_dtmf_tones(synth::to_pcm(short_key)).empty());
  EXPECT_TRUE(find_dtmf_tones(std::vector<int16_t>{}).empty());
}

}  // namespace
}  // namespace tessic::diagnostics
