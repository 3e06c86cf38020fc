/*
 * Measures how caller-ID bursts driven past 16-bit full scale and clipped fare in the decoder, and
 * what the harmonics that fold back below 4 kHz contribute. Each random burst is built as a phase
 * track, rendered to PCM with a variant's chosen harmonics subtracted, decoded, and compared with
 * the bytes sent. A second pass over the same samples sets the demodulated y against the slicing
 * level that the first pass found. Messages run in parallel and are summed afterwards; steady
 * clipped tones are then measured alone. The harmonic amplitudes are computed once and must belong
 * to the overdrive used in rendering.
 */
#include "tools/cid_design/clip_study.h"
#include "tools/cid_design/corpus_threads.h"

#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/dsp/cid_decoder.h"
#include "tools/cid_design/headroom.h"
#include "tools/cid_design/objectives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <thread>

namespace tessic::cid_design {
namespace {

namespace synth = tessic::synth;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The limit is symmetric, so a clipped sample reaches -32767 but not -32768.
constexpr double kClip = 32767.0;
// Every variant but the corpus's own is scaled by this, so that a burst
// without its folded harmonics (whose fundamental is above full scale)
// still fits 16 bits.
constexpr double kScale = 0.75;
constexpr int kHarmonics = 399;  // odd harmonics kept in the expansion

// b_k of clip(a sin phi, 1) = sum b_k sin(k phi), odd k, by the midpoint
// rule over one period (the waveform is continuous, so this converges fast).
std::vector<double> clip_harmonics(double a) {
  // Indexed by k itself, so the even entries exist and stay zero. For a very large a the wave
  // tends to a square wave with b_1 = 4/pi = 1.273, which kScale brings down to 0.955 of full
  // scale.
  std::vector<double> b(kHarmonics + 1, 0.0);
  constexpr int n = 1 << 15;
  for (int i = 0; i < n; ++i) {
    const double phi = kTwoPi * (i + 0.5) / n;
    const double v = std::clamp(a * std::sin(phi), -1.0, 1.0);
    for (int k = 1; k <= kHarmonics; k += 2) b[static_cast<std::size_t>(k)] += v * std::sin(k * phi);
  }
  for (double& v : b) v *= 2.0 / n;
  return b;
}

// A burst's phase and tone per sample (tone -1 in the lead and trail, 0
// space, 1 mark), with the modulator's phase-continuous rule.
struct burst {
  std::vector<double> phase;
  std::vector<int> tone;
  std::vector<uint8_t> bytes;
};

// The message index picks the mix: bit 0 chooses 80 or 180 mark bits, bit 1 the flag given to
// random_cid_message, so four successive messages cover all four combinations. The result depends
// on nothing but the standard, seed and i, so the same burst can be rebuilt for another variant.
burst make_burst(synth::fsk_standard st, uint64_t seed, int i) {
  synth::noise_source rng(seed);
  burst b;
  b.bytes = random_cid_message(mix_seed(seed, 7), (i & 2) != 0);
  synth::cid_framing framing;
  framing.mark_bits = (i & 1) ? 80 : 180;
  const std::vector<uint8_t> bits = synth::cid_bits(b.bytes, framing);
  const auto f = synth::fsk_frequencies(st);
  const double w[2] = {kTwoPi * f.space_hz / synth::kSampleRate, kTwoPi * f.mark_hz / synth::kSampleRate};
  const double spb = synth::kSampleRate / synth::kFskBitRate;
  // The lead is 20 ms plus a random part, at 8 samples a millisecond; the fixed part alone is 160
  // samples.
  const auto lead = static_cast<std::size_t>(std::llround((20.0 + 100.0 * rng.uniform()) * 8.0));
  double phase = kTwoPi * rng.uniform();
  b.phase.assign(lead, 0.0);
  b.tone.assign(lead, -1);
  // The small subtraction stops a product that rounding left just above a whole number from adding
  // one more sample.
  const auto n = static_cast<std::size_t>(std::ceil(static_cast<double>(bits.size()) * spb - 1e-9));
  for (std::size_t s = 0; s < n; ++s) {
    const double t = static_cast<double>(s);
    std::size_t k = std::min(bits.size() - 1, static_cast<std::size_t>(std::floor(t / spb)));
    const int bit = bits[k] ? 1 : 0;
    b.phase.push_back(phase);
    b.tone.push_back(bit);
    // A bit need not last a whole number of samples, so a step that crosses a bit boundary is
    // split between the two tones. At 8000 samples and 1200 bits a second a bit lasts 6.667
    // samples: the step from sample 6 to 7 advances 0.667 at the first bit's tone and 0.333 at the
    // second's.
    const double boundary = static_cast<double>(k + 1) * spb;
    if (k + 1 < bits.size() && boundary < t + 1.0)
      phase += w[bit] * (boundary - t) + w[bits[k + 1] ? 1 : 0] * (t + 1.0 - boundary);
    else
      phase += w[bit];
    // Taking off a whole turn keeps the phase small and changes no harmonic, since sin(k phi) has
    // the same value for every whole k.
    if (phase >= kTwoPi) phase -= kTwoPi;
  }
  // A trail of 640 samples, 80 ms at 8 kHz. Both vectors must keep the same length, because render
  // indexes them together.
  b.phase.resize(b.phase.size() + 640, 0.0);
  b.tone.resize(b.tone.size() + 640, -1);
  return b;
}

// Which harmonic k of a sample's tone (frequency hz, mark or space) a
// variant takes out of the clipped burst.
struct variant {
  const char* name;
  bool noise_before;  // noise added before the clip (as the corpus), else after it
  double scale;       // of the clipped samples (the corpus: 1)
  std::function<bool(int k, double hz, bool mark)> remove;
};

// True for harmonics above half the 8 kHz sample rate. The 3rd of 1200 Hz is 3600 Hz and stays in
// band; the 3rd of 2200 Hz is 6600 Hz and appears at 8000 - 6600 = 1400 Hz.
bool folds(int k, double hz) { return k * hz > 4000.0; }

std::vector<variant> variants() {
  const auto keep = [](int, double, bool) { return false; };
  return {
      {"clipped at 8 kHz, noise before the clip (the corpus)", true, 1.0, keep},
      {"clipped, noise after the clip", false, 1.0, keep},
      {"clipped, noise before the clip, x0.75", true, kScale, keep},
      {"clipped, noise after the clip, x0.75", false, kScale, keep},
      {"x0.75, every folded harmonic removed (band-limited clip)", false, kScale,
       [](int k, double hz, bool) { return folds(k, hz); }},
      {"x0.75, only the space's 3rd harmonic removed", false, kScale,
       [](int k, double, bool mark) { return !mark && k == 3; }},
      {"x0.75, every folded harmonic removed but the space's 3rd", false, kScale,
       [](int k, double hz, bool mark) { return folds(k, hz) && !(!mark && k == 3); }},
      {"x0.75, mark's 5th and space's 7th removed", false, kScale,
       [](int k, double, bool mark) { return (mark && k == 5) || (!mark && k == 7); }},
      {"x0.75, fundamental only", false, kScale, [](int k, double, bool) { return k >= 3; }},
  };
}

// The vector h must come from clip_harmonics at the same overdrive as o, or the subtraction leaves
// part of each harmonic behind. Harmonics above kHarmonics are never subtracted.
std::vector<int16_t> render(const burst& b, const variant& v, synth::fsk_standard st, const clip_study_options& o,
                            const std::vector<double>& h, uint64_t seed) {
  const auto f = synth::fsk_frequencies(st);
  // For example, 6 dB gives 1.995 times 32767, a peak of about 65,379 before the clip.
  const double amp = kClip * std::pow(10.0, o.overdrive_db / 20.0);
  // Noise at the ratio snr_db below the generated (unclipped) burst's power.
  const double noise_rms = amp / std::sqrt(2.0) * std::pow(10.0, -o.snr_db / 20.0);
  synth::noise_source rng(mix_seed(seed, 99));
  std::vector<int16_t> pcm(b.phase.size());
  for (std::size_t n = 0; n < pcm.size(); ++n) {
    // Drawn for every sample, lead and trail included, whichever variant is rendered. With the
    // same seed, all variants therefore get the same noise sequence and differ only in their
    // treatment of it.
    const double noise = noise_rms * rng.gaussian();
    double x = 0.0;
    if (b.tone[n] >= 0) {
      const bool mark = b.tone[n] == 1;
      const double hz = mark ? f.mark_hz : f.space_hz;
      x = std::clamp(amp * std::sin(b.phase[n]) + (v.noise_before ? noise : 0.0), -kClip, kClip);
      for (int k = 3; k <= kHarmonics; k += 2)
        if (v.remove(k, hz, mark)) x -= kClip * h[static_cast<std::size_t>(k)] * std::sin(k * b.phase[n]);
    } else if (v.noise_before) {
      x = noise;
    }
    // Noise added after the clip can pass full scale again, and so can a burst without its folded
    // harmonics, so this second clamp is what keeps the conversion to 16 bits in range. Noise is
    // scaled with the signal, which leaves their ratio unchanged.
    x = std::clamp(v.scale * (x + (v.noise_before ? 0.0 : noise)), -kClip, kClip);
    pcm[n] = static_cast<int16_t>(std::lround(x));
  }
  return pcm;
}

class receiver : public cid_decoder {
 public:
  explicit receiver(const tables& t) {
    load_tables(*this, t);
    demod_hook = false;
    reset();
  }
  // Run_variant sets ended after decode_run has returned, so bytes delivered during the run that
  // ends the message are still kept.
  void OnCidData(uint8_t ch) override {
    if (!ended) bytes.push_back(ch);
  }
  void OnFoundCarrier(int32_t) override { ++carriers; }
  // Holds the latest level reported, or 0 if none was; run_variant uses it as the slicing level in
  // its second pass.
  void OnLowPassMark(int16_t dc) override { dc_offset_found = dc; }
  std::vector<uint8_t> bytes;
  int carriers = 0;
  int dc_offset_found = 0;
  bool ended = false;
};

// Serves both for a single message, where the counts are 0 or 1 apart from the bit and sample
// counts, and for the sum over a row.
struct outcome {
  int received = 0;
  int no_carrier = 0;
  int short_message = 0;  // ended before the checksum, every byte so far right
  int wrong_byte = 0;
  long space_bits_wrong = 0;  // in the first wrong byte: bits sent as space, received as mark
  long mark_bits_wrong = 0;
  long start_or_stop = 0;  // first wrong byte differs in no data bit: a framing slip
  int filter_wraps = 0;  // messages in which a filter accumulator wrapped
  int level_wraps = 0;   // messages in which y minus the slicing level left 16 bits
  long dc_sum = 0;       // of the slicing levels found
  int lost_with_level_wrap = 0;
  long wrapped_samples = 0;
  int y_max = 0, y_min = 0;            // extremes of y over the messages
  double dc_sq_sum = 0.0;
  // Each starts at the far end of the 16-bit range, so a message that does not contribute leaves
  // the merged maximum or minimum unchanged.
  int dc_max_received = -32768, dc_min_lost = 32767;
};

// Finds the first place where the received bytes depart from those sent. Extra bytes after a
// complete message do not matter, and a carrier followed by no byte counts as a short message.
void classify(const std::vector<uint8_t>& expected, const receiver& r, outcome& out) {
  if (r.carriers == 0) {
    ++out.no_carrier;
    return;
  }
  std::size_t i = 0;
  while (i < expected.size() && i < r.bytes.size() && r.bytes[i] == expected[i]) ++i;
  if (i == expected.size()) {
    ++out.received;
    return;
  }
  if (i == r.bytes.size()) {
    ++out.short_message;
    return;
  }
  ++out.wrong_byte;
  // Only the first wrong byte is examined. If 0x41 was sent and 0x43 received, diff is 0x02; that
  // bit was sent as 0, a space, so it counts as a space read as mark.
  const unsigned diff = static_cast<unsigned>(r.bytes[i] ^ expected[i]);
  for (int bit = 0; bit < 8; ++bit)
    if (diff & (1u << bit)) ((expected[i] >> bit) & 1 ? out.mark_bits_wrong : out.space_bits_wrong) += 1;
}

// Each message writes only its own entry of per, so the threads need no lock and the sums do not
// depend on the order in which they finish.
outcome run_variant(const tables& t, synth::fsk_standard st, const variant& v, const clip_study_options& o,
                    const std::vector<double>& h) {
  std::vector<outcome> per(static_cast<std::size_t>(o.messages));
  parallel_for(o.threads, o.messages, [&](int i) {
    // The variant takes no part in the seed, so rows of one standard compare the same messages.
    // Bell 202 uses offsets from 0 and V.23 from 1000.
    const uint64_t seed = mix_seed(o.seed, 1000 * (st == synth::fsk_standard::v23 ? 1 : 0) + static_cast<uint64_t>(i));
    const burst b = make_burst(st, seed, i);
    const std::vector<int16_t> pcm = render(b, v, st, o, h, seed);
    receiver r(t);
    std::size_t pos = 0;
    while (pos < pcm.size() && !r.ended) {
      bool ended = false;
      // The decoder returns how many samples it used, which may end inside a block, so the
      // position advances by that count and not by the block size.
      pos += r.decode_run(pcm.data() + pos, std::min<std::size_t>(TESSIC_BLOCK_SAMPLES, pcm.size() - pos), ended);
      if (ended) r.ended = true;
    }
    outcome& out = per[static_cast<std::size_t>(i)];
    classify(b.bytes, r, out);
    out.dc_sum = r.dc_offset_found;
    cid_decoder plain;
    load_tables(plain, t);
    plain.reset();
    headroom_probe probe(plain);
    bool level_wrap = false;
    // This pass needs the slicing level from the first one and covers the whole burst, even what
    // follows the end of the message. The difference is taken in 32 bits so that overflow can be
    // seen: y = 30000 with a level of -5000 gives 35000, beyond 32767.
    for (const int16_t x : pcm) {
      const int32_t y = probe.step(x);
      const int32_t dv = y - r.dc_offset_found;
      if (dv > 32767 || dv < -32768) level_wrap = true, ++out.wrapped_samples;
      out.y_max = std::max<int>(out.y_max, y), out.y_min = std::min<int>(out.y_min, y);
    }
    out.filter_wraps = probe.peaks().wrapped ? 1 : 0;
    out.level_wraps = level_wrap ? 1 : 0;
    out.lost_with_level_wrap = level_wrap && out.received == 0 ? 1 : 0;
    out.dc_sq_sum = static_cast<double>(r.dc_offset_found) * r.dc_offset_found;
    if (out.received) out.dc_max_received = r.dc_offset_found;
    else out.dc_min_lost = r.dc_offset_found;
  });
  outcome sum;
  for (const auto& p : per) {
    sum.received += p.received, sum.no_carrier += p.no_carrier, sum.short_message += p.short_message;
    sum.wrong_byte += p.wrong_byte, sum.space_bits_wrong += p.space_bits_wrong;
    sum.mark_bits_wrong += p.mark_bits_wrong;
    sum.filter_wraps += p.filter_wraps, sum.level_wraps += p.level_wraps, sum.dc_sum += p.dc_sum;
    sum.lost_with_level_wrap += p.lost_with_level_wrap, sum.wrapped_samples += p.wrapped_samples;
    sum.y_max = std::max(sum.y_max, p.y_max), sum.y_min = std::min(sum.y_min, p.y_min);
    sum.dc_sq_sum += p.dc_sq_sum;
    sum.dc_max_received = std::max(sum.dc_max_received, p.dc_max_received);
    sum.dc_min_lost = std::min(sum.dc_min_lost, p.dc_min_lost);
  }
  return sum;
}

// Demodulated level of a steady clipped tone: mean, least and largest y
// after the filters settle, and the strongest component of y between 50 and
// 1000 Hz (the beat a folded harmonic makes with the tone).
struct steady_level {
  double mean, lo, hi, ripple_hz, ripple_amp;
};

// Runs one continuous clipped tone through a decoder and gathers y from its per-sample hook. When
// decode_sample reports an end the decoder is reset, so the tone goes on being demodulated.
steady_level steady(const tables& t, double hz, bool remove_folded, double overdrive_db,
                    const std::vector<double>& h) {
  class probe : public cid_decoder {
   public:
    void OnDemodSample(int16_t y) override { ys.push_back(y); }
    std::vector<int16_t> ys;
  } d;
  load_tables(d, t);
  d.reset();
  const double amp = kClip * std::pow(10.0, overdrive_db / 20.0);
  for (int n = 0; n < 4200; ++n) {
    const double phi = kTwoPi * hz * n / synth::kSampleRate + 0.3;
    double x = std::clamp(amp * std::sin(phi), -kClip, kClip);
    if (remove_folded)
      for (int k = 3; k <= kHarmonics; k += 2)
        if (folds(k, hz)) x -= kClip * h[static_cast<std::size_t>(k)] * std::sin(k * phi);
    if (d.decode_sample(static_cast<int16_t>(std::lround(kScale * x)))) d.reset();
  }
  // Dropping the first 200 values leaves 4000 when y arrives once per sample. That is half a
  // second, in which every frequency tried below completes a whole number of cycles, 25 at 50 Hz,
  // so a constant or another such frequency does not leak into the result.
  const std::vector<int16_t> y(d.ys.begin() + 200, d.ys.end());
  steady_level s{0.0, 1e9, -1e9, 0.0, 0.0};
  for (int16_t v : y) s.mean += v, s.lo = std::min<double>(s.lo, v), s.hi = std::max<double>(s.hi, v);
  s.mean /= static_cast<double>(y.size());
  for (int f = 50; f <= 1000; f += 10) {
    std::complex<double> acc = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n)
      acc += (y[n] - s.mean) * std::polar(1.0, -kTwoPi * f * static_cast<double>(n) / synth::kSampleRate);
    // A sine of amplitude A correlates to A times half the sample count, so the factor 2 over the
    // count gives back A.
    const double a = 2.0 * std::abs(acc) / static_cast<double>(y.size());
    if (a > s.ripple_amp) s.ripple_amp = a, s.ripple_hz = f;
  }
  return s;
}

}  // namespace

void clip_study(const tables& t, const clip_study_options& o) {
  const double a = std::pow(10.0, o.overdrive_db / 20.0);
  const std::vector<double> h = clip_harmonics(a);
  std::printf("Clipped bursts, %.1f dB above full scale, %.0f dB SNR, %d messages per row and standard\n",
              o.overdrive_db, o.snr_db, o.messages);
  std::printf("Clipping harmonics (relative to full scale): b1 %.4f b3 %.4f b5 %.4f b7 %.4f b9 %.4f\n\n", h[1], h[3],
              h[5], h[7], h[9]);
  std::printf("| variant | standard | received | lost: no carrier / ended early / wrong byte | first wrong byte: "
              "space bits read as mark / mark bits read as space | bursts with y - level beyond 16 bits (lost among "
              "them; samples) | slicing level: mean, s.d. (largest received, least lost) | y range |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& v : variants()) {
    for (auto st : {synth::fsk_standard::bell202, synth::fsk_standard::v23}) {
      const outcome r = run_variant(t, st, v, o, h);
      const double n = o.messages;
      // Messages with no level reported enter the mean and deviation as 0. The deviation is the
      // root of the mean square less the squared mean, held at 0 where rounding would make it
      // slightly negative.
      const double dc_mean = static_cast<double>(r.dc_sum) / n;
      std::printf("| %s | %s | %.1f %% | %d / %d / %d | %ld / %ld | %d (%d; %ld) | %.0f, %.0f (", v.name,
                  st == synth::fsk_standard::v23 ? "V.23" : "Bell 202", 100.0 * r.received / n, r.no_carrier,
                  r.short_message, r.wrong_byte, r.space_bits_wrong, r.mark_bits_wrong, r.level_wraps,
                  r.lost_with_level_wrap, r.wrapped_samples, dc_mean, std::sqrt(std::max(0.0, r.dc_sq_sum / n - dc_mean * dc_mean)));
      // The starting extremes are not measurements, so a dash is printed when no message was
      // received, or none lost.
      if (r.received > 0) std::printf("%d", r.dc_max_received); else std::printf("-");
      if (r.received < o.messages) std::printf(", %d", r.dc_min_lost); else std::printf(", -");
      std::printf(") | %d..%d |\n", r.y_min, r.y_max);
      std::fflush(stdout);
    }
  }
  std::printf("\nSteady tones clipped %.1f dB above full scale, x0.75: demodulated y\n\n", o.overdrive_db);
  std::printf("| tone | folded harmonics | mean y | least y | largest y | strongest ripple below 1 kHz |\n");
  std::printf("|---|---|---|---|---|---|\n");
  // At 2200 Hz the folded 3rd harmonic lies at 1400 Hz, 800 Hz from the tone, inside the range
  // searched for ripple. Each tone is run with its folded harmonics kept and then removed, so
  // neighbouring rows show their effect.
  for (double hz : {1200.0, 1300.0, 2100.0, 2200.0}) {
    for (bool rm : {false, true}) {
      const steady_level s = steady(t, hz, rm, o.overdrive_db, h);
      std::printf("| %.0f Hz | %s | %.0f | %.0f | %.0f | %.0f at %.0f Hz |\n", hz, rm ? "removed" : "kept", s.mean,
                  s.lo, s.hi, s.ripple_amp, s.ripple_hz);
    }
  }
}

}  // namespace tessic::cid_design
