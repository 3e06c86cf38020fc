#include "signals/fsk_modulator.h"

#include <cmath>
#include <numbers>

namespace tessic::synth {

fsk_tones fsk_frequencies(fsk_standard s) {
  switch (s) {
    case fsk_standard::v23:
      return {1300.0, 2100.0};
    case fsk_standard::bell202:
      break;
  }
  return {1200.0, 2200.0};
}

signal fsk_modulate(std::span<const uint8_t> bits, const fsk_params& p) {
  const fsk_tones nominal = fsk_frequencies(p.standard);
  const double shift = 1.0 + p.freq_offset_pct / 100.0;
  const double two_pi = 2.0 * std::numbers::pi;
  // Radians per sample of space (0) and mark (1).
  const double w[2] = {two_pi * nominal.space_hz * shift / kSampleRate,
                       two_pi * nominal.mark_hz * shift / kSampleRate};
  const double amp[2] = {dbm0_to_amplitude(p.dbm0 - p.twist_db / 2.0),
                         dbm0_to_amplitude(p.dbm0 + p.twist_db / 2.0)};
  const double samples_per_bit = kSampleRate / (kFskBitRate * (1.0 + p.bit_rate_error_pct / 100.0));

  noise_source rng(p.seed);
  double phase = p.random_phase ? two_pi * rng.uniform() : p.start_phase;

  const auto lead = static_cast<std::size_t>(std::llround(p.lead_ms * kSampleRate / 1000.0));
  const auto trail = static_cast<std::size_t>(std::llround(p.trail_ms * kSampleRate / 1000.0));
  // Every instant before the end of the last bit; the tolerance keeps an
  // exact multiple (1200 bits at 20/3 samples) from gaining a sample.
  const auto n = static_cast<std::size_t>(
      std::ceil(static_cast<double>(bits.size()) * samples_per_bit - p.sample_phase - 1e-9));

  signal s = silence(lead);
  s.reserve(lead + n + trail);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) + p.sample_phase;
    std::size_t k = static_cast<std::size_t>(std::floor(t / samples_per_bit));
    if (k >= bits.size()) k = bits.size() - 1;
    const int b = bits[k] ? 1 : 0;
    s.push_back(amp[b] * std::sin(phase));

    // Advance to the next instant; split at a bit boundary inside the step.
    const double boundary = static_cast<double>(k + 1) * samples_per_bit;
    if (!p.switch_at_samples && k + 1 < bits.size() && boundary < t + 1.0) {
      const int next = bits[k + 1] ? 1 : 0;
      phase += w[b] * (boundary - t) + w[next] * (t + 1.0 - boundary);
    } else {
      phase += w[b];
    }
    if (phase >= two_pi) phase -= two_pi;
  }
  append(s, silence(trail));

  if (std::isfinite(p.snr_db) && n > 0) add_noise_snr(s, p.snr_db, p.seed ^ 0x5EEDull, lead, lead + n);
  return s;
}

signal fsk_caller_id(std::span<const uint8_t> message, const cid_framing& framing, const fsk_params& p) {
  const std::vector<uint8_t> bits = cid_bits(message, framing);
  return fsk_modulate(bits, p);
}

}  // namespace tessic::synth
