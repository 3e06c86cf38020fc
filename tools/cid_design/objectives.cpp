/*
 * Scores a set of Q15 tables by decoding synthetic signals with them. The corpus constructor
 * builds the caller-ID bursts, DTMF and tone sums once from a seed, and evaluate() then runs them
 * through decoders loaded with the candidate's tables, so two candidates differ by their tables
 * and not by their signals. Bursts yield the percentage received, DTMF and tone sums the number of
 * carrier notices. hard_limits() and no_wrap_overdrive() work on signals of their own, mostly
 * through headroom_probe, and merit() folds all this into one number for the search.
 */
#include "tools/cid_design/objectives.h"
#include "tools/cid_design/corpus_threads.h"

#include "bench/cid_quality_signals.h"
#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/dsp/cid_decoder.h"
#include "tools/cid_design/headroom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessic::cid_design {
namespace {

namespace synth = tessic::synth;

// Takes exactly one draw from rng, so adding or reordering calls changes every later value of the
// same seed.
double between(synth::noise_source& rng, double lo, double hi) { return lo + (hi - lo) * rng.uniform(); }

// A counting receiver with the candidate's tables.
class counter : public cid_decoder {
 public:
  explicit counter(const tables& t) {
    // The tables go in before reset(), so the decoder starts its run with the candidate's
    // coefficients in place.
    load_tables(*this, t);
    demod_hook = false;  // the base OnDemodSample: decode_run may take its block path
    reset();
  }
  // Bytes pile up over the whole run: run_decoder() resets the decoder between messages but does
  // not empty this vector.
  void OnCidData(uint8_t ch) override { bytes.push_back(ch); }
  void OnFoundCarrier(int32_t) override { ++carriers; }
  std::vector<uint8_t> bytes;
  int carriers = 0;
};

// Runs pcm through d, resetting after every true; first = the bytes of the
// first message (up to the first true, or all).
void run_decoder(counter& d, std::span<const int16_t> pcm, std::vector<uint8_t>* first) {
  bool ended_once = false;
  std::size_t pos = 0;
  while (pos < pcm.size()) {
    bool ended = false;
    // decode_run returns how many samples it used, which may be fewer than offered when a message
    // ends inside the block; the next call goes on from there.
    pos += d.decode_run(pcm.data() + pos, std::min<std::size_t>(TESSIC_BLOCK_SAMPLES, pcm.size() - pos), ended);
    if (ended) {
      // Copied at the first end only, because bytes of later messages are appended to the same
      // vector.
      if (first && !ended_once) *first = d.bytes;
      ended_once = true;
      d.reset();
    }
  }
  // The signal ran out before any message ended: whatever arrived counts as the first message, so
  // a burst cut at its end can still be compared.
  if (first && !ended_once) *first = d.bytes;
}

// The burst's parameters that every message of a condition shares; the
// lead is drawn after everything else the caller draws from rng.
synth::fsk_params burst_params(synth::fsk_standard st, double dbm0, double snr_db, double off_pct, double twist_db,
                               uint64_t seed) {
  synth::fsk_params fp;
  fp.standard = st;
  fp.dbm0 = dbm0;
  fp.snr_db = snr_db;
  fp.freq_offset_pct = off_pct;
  fp.twist_db = twist_db;
  fp.random_phase = true;
  fp.trail_ms = 80.0;
  // The salt 1 gives the burst a seed different from that of the message content (salt 7) and from
  // the caller's own generator, which uses the plain seed.
  fp.seed = mix_seed(seed, 1);
  return fp;
}

// The index i selects the form of the message: bit 0 the mark length, bit 1 the message type. So 0
// is MDMF with 180 mark bits, 1 MDMF with 80, 2 SDMF with 180 and 3 SDMF with 80; any four
// consecutive indices cover all the combinations.
message_signal make_message(synth::fsk_standard st, double dbm0, double snr_db, double off_pct, double twist_db,
                            uint64_t seed, int i) {
  synth::noise_source rng(seed);
  message_signal m;
  m.bytes = random_cid_message(mix_seed(seed, 7), (i & 2) != 0);
  synth::cid_framing framing;
  framing.mark_bits = (i & 1) ? 80 : 180;
  synth::fsk_params fp = burst_params(st, dbm0, snr_db, off_pct, twist_db, seed);
  fp.lead_ms = 20.0 + 100.0 * rng.uniform();
  m.pcm = synth::to_pcm(synth::fsk_caller_id(m.bytes, framing, fp));  // clips to 16 bits
  return m;
}

// A message as outside generators make it: MDMF, 300 + 180 bits, the
// samples at a random fraction of a sample against the bit grid, the tone
// chosen per sample.
message_signal make_outside_message(synth::fsk_standard st, double dbm0, double snr_db, double off_pct,
                                    double twist_db, double rate_pct, uint64_t seed) {
  synth::noise_source rng(seed);
  message_signal m;
  m.bytes = random_cid_message(mix_seed(seed, 7), false);
  synth::fsk_params fp = burst_params(st, dbm0, snr_db, off_pct, twist_db, seed);
  fp.bit_rate_error_pct = rate_pct;
  // Drawn before the lead; swapping the two lines would give other signals for the same seed.
  fp.sample_phase = rng.uniform();
  fp.switch_at_samples = true;
  fp.lead_ms = 20.0 + 100.0 * rng.uniform();
  m.pcm = synth::to_pcm(synth::fsk_caller_id(m.bytes, {}, fp));
  return m;
}

// Each message depends only on salt and its index and is written to its own element, so the result
// is the same for any number of threads.
std::vector<message_signal> make_messages(const corpus_options& o, int n, synth::fsk_standard st, double dbm0,
                                          double snr_db, double off_pct, double twist_db, uint64_t salt) {
  std::vector<message_signal> v(static_cast<std::size_t>(n));
  parallel_for(o.threads, n, [&](int i) {
    v[static_cast<std::size_t>(i)] = make_message(st, dbm0, snr_db, off_pct, twist_db, mix_seed(salt, i), i);
  });
  return v;
}

constexpr synth::fsk_standard kStandards[2] = {synth::fsk_standard::bell202, synth::fsk_standard::v23};
// Level at which a sine just reaches the 16-bit limits; a corpus level of this plus an overdrive
// is therefore clipped by to_pcm.
constexpr double kFullScaleDbm0 = 3.14;
// Each pair is the tone offset in percent, then the twist in dB; the corpus constructor passes
// them on in that order.
constexpr double kTwistCorners[4][2] = {{-2.0, -10.0}, {-2.0, 10.0}, {2.0, -10.0}, {2.0, 10.0}};

double percent_received(const tables& t, const std::vector<message_signal>& ms, unsigned threads) {
  // Elements are char and not bool: vector<bool> packs its flags into shared words, which threads
  // writing neighbouring entries would corrupt.
  std::vector<char> ok(ms.size());
  parallel_for(threads, static_cast<int>(ms.size()), [&](int i) {
    const auto& m = ms[static_cast<std::size_t>(i)];
    ok[static_cast<std::size_t>(i)] = decode_signal(t, m.pcm, m.bytes).received;
  });
  const auto n = std::count(ok.begin(), ok.end(), 1);
  // For example 297 of 300 messages give 99.0. An empty set scores 0 rather than dividing by zero.
  return ms.empty() ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(ms.size());
}

// Every chunk gets a fresh decoder, so no carrier state passes from one chunk to the next and the
// total does not depend on which thread ran which chunk.
long notices(const tables& t, const std::vector<std::vector<int16_t>>& chunks, unsigned threads) {
  std::vector<long> n(chunks.size());
  parallel_for(threads, static_cast<int>(chunks.size()), [&](int i) {
    counter d(t);
    run_decoder(d, chunks[static_cast<std::size_t>(i)], nullptr);
    n[static_cast<std::size_t>(i)] = d.carriers;
  });
  long s = 0;
  for (long v : n) s += v;
  return s;
}

// Sum over the section's impulse response of |h|, first 400 samples (the
// poles lie well inside the unit circle).
double section_impulse_l1(const tables& t) {
  // Order is three feed-forward coefficients, then two feedback ones. The feedback terms are added
  // below, so the table holds them with the sign already turned.
  double c[5];
  for (int k = 0; k < 5; ++k) c[k] = t.disc[static_cast<std::size_t>(k)] / 32768.0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
  for (int n = 0; n < 400; ++n) {
    const double x0 = n == 0 ? 1.0 : 0.0;
    const double y = c[0] * x0 + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
    sum += std::abs(y);
    // The older value of each pair must be moved first, or both delays would end up holding the
    // newest sample.
    x2 = x1, x1 = x0, y2 = y1, y1 = y;
  }
  return sum;
}

}  // namespace

// Replaces the coefficients only and leaves the filter state alone; the callers here follow it
// with reset() before feeding samples.
void load_tables(cid_decoder& d, const tables& t) {
  std::copy(t.input.begin(), t.input.end(), d.input_coefs);
  std::copy(t.disc.begin(), t.disc.end(), d.disc_coefs);
  std::copy(t.lowpass.begin(), t.lowpass.end(), d.lowpass_coefs);
}

std::vector<uint8_t> random_cid_message(uint64_t seed, bool sdmf) {
  synth::noise_source rng(seed);
  return synth::random_cid_message(rng, sdmf);
}

namespace {

// One key with random start phases: row at col_dbm0 - twist, column at col_dbm0.
void add_key(synth::signal& s, std::size_t at, char key, std::size_t len, double col_dbm0, double twist_db,
             synth::noise_source& rng) {
  // The key must be one of the sixteen in kKeys, since the result is dereferenced without a test.
  const auto f = synth::dtmf_frequencies(key);
  const double two_pi = 2.0 * std::numbers::pi;
  synth::mix(s, synth::tone(f->row_hz, col_dbm0 - twist_db, len, two_pi * rng.uniform()), at);
  synth::mix(s, synth::tone(f->col_hz, col_dbm0, len, two_pi * rng.uniform()), at);
}

constexpr char kKeys[] = "0123456789ABCD*#";

// A column level for the twist (column minus row) such that both tones lie
// in -25..-3 dBm0.
double column_level(synth::noise_source& rng, double twist) {
  // The row lies twist below the column, so the column's range shrinks from one side. With a twist
  // of 8 the column is drawn from -17..-3 and the row falls in -25..-11; with -4 the column is
  // drawn from -25..-7 and the row falls in -21..-3.
  return between(rng, std::max(-25.0, -25.0 + twist), std::min(-3.0, -3.0 + twist));
}

}  // namespace

std::vector<int16_t> dtmf_on_hook(std::size_t n, uint64_t seed) {
  synth::noise_source rng(seed);
  synth::signal s = synth::white_noise(n, -55.0, mix_seed(seed, 3));  // light line noise
  // In samples: 40 to 300 ms at 8 kHz. The lengths below are drawn in milliseconds and multiplied
  // by 8.
  std::size_t pos = static_cast<std::size_t>(between(rng, 320, 2400));
  while (pos < n) {
    const auto len = static_cast<std::size_t>(between(rng, 40, 500) * 8.0);
    const char key = kKeys[static_cast<int>(rng.uniform() * 16)];
    const double twist = between(rng, -4.0, 8.0);
    const double col = column_level(rng, twist);
    // The last key is cut at the end of the signal; pos < n keeps the cut length above zero.
    add_key(s, pos, key, std::min(len, n - pos), col, twist, rng);
    pos += len + static_cast<std::size_t>(between(rng, 40, 300) * 8.0);
  }
  s.resize(n);
  return synth::to_pcm(s);
}

// A start key A, B or D, then at least six digits, then C or #. Level, twist and timing are drawn
// once and hold for the whole sequence, as from one sender; only the start phases differ from key
// to key.
std::vector<int16_t> dtmf_caller_id(uint64_t seed) {
  synth::noise_source rng(seed);
  std::string keys;
  keys.push_back("ABD"[static_cast<int>(rng.uniform() * 3)]);
  const int digits = 6 + static_cast<int>(rng.uniform() * 10);
  for (int k = 0; k < digits; ++k) keys.push_back(static_cast<char>('0' + static_cast<int>(rng.uniform() * 10)));
  keys.push_back(rng.uniform() < 0.5 ? 'C' : '#');
  const double tone_ms = between(rng, 50, 100);
  const double pause_ms = between(rng, 50, 100);
  const double twist = between(rng, -4.0, 8.0);
  const double col = column_level(rng, twist);
  const auto lead = static_cast<std::size_t>(between(rng, 80, 800));
  const auto tone_n = static_cast<std::size_t>(tone_ms * 8.0);
  const auto step = tone_n + static_cast<std::size_t>(pause_ms * 8.0);
  // Each key takes a tone and a pause, and 1600 samples (200 ms) of noise follow. With 50 ms for
  // both, a step is 800 samples, so ten keys need 8000 plus the lead and the tail.
  const std::size_t n = lead + keys.size() * step + 1600;
  synth::signal s = synth::white_noise(n, -55.0, mix_seed(seed, 5));
  for (std::size_t k = 0; k < keys.size(); ++k) add_key(s, lead + k * step, keys[k], tone_n, col, twist, rng);
  return synth::to_pcm(s);
}

corpus::corpus(const corpus_options& o) : opt_(o) {
  // Each condition has its own salt, with 10 * s separating the two standards; a condition index
  // of 10 or more would run into the other standard's salts.
  for (int s = 0; s < 2; ++s) {
    for (std::size_t k = 0; k < kOverdrives.size(); ++k)
      clipped[s][k] = make_messages(o, o.clip_messages, kStandards[s], kFullScaleDbm0 + kOverdrives[k], 30.0, 0.0, 0.0,
                                    mix_seed(o.seed, 100 + 10 * s + k));
    // k = 0 is 8 dB of SNR and k = 1 is 9 dB, the order min_snr8() and min_snr9() rely on.
    for (int k = 0; k < 2; ++k)
      snr[s][k] = make_messages(o, o.snr_messages, kStandards[s], -20.0, 8.0 + k, 0.0, 0.0, mix_seed(o.seed, 200 + 10 * s + k));
    for (int k = 0; k < 4; ++k)
      twist[s][k] = make_messages(o, o.twist_messages, kStandards[s], -20.0, 20.0, kTwistCorners[k][0],
                                  kTwistCorners[k][1], mix_seed(o.seed, 300 + 10 * s + k));
    snr10[s] = make_messages(o, o.snr_messages, kStandards[s], -20.0, 10.0, 0.0, 0.0, mix_seed(o.seed, 250 + s));
    // Clean: no noise at all. 7 samples a bit: 8000 / 7 bit/s.
    const double inf = std::numeric_limits<double>::infinity();
    // 8000 / 7 is about 1142.9 bit/s, so this is about -4.76: the bits are slower than nominal.
    const double seven = 100.0 * (8000.0 / 7.0 / 1200.0 - 1.0);
    // dBm0, SNR, tone offset, twist, bit rate error (%).
    const double kind[kOutsideKinds][5] = {{-20.0, inf, 2.0, -10.0, 0.0},
                                           {-30.0, inf, 2.0, -10.0, 0.0},
                                           {-13.0, inf, 0.0, 0.0, seven},
                                           {-20.0, 20.0, 2.0, -10.0, 0.0},
                                           {-20.0, 8.0, 0.0, 0.0, 0.0}};
    // The row order of kind is part of the scores: min_clean_corner() reads rows 0, 1 and 3,
    // min_slow_bits() row 2 and min_outside_snr8() row 4.
    for (int k = 0; k < kOutsideKinds; ++k) {
      outside[s][k].resize(static_cast<std::size_t>(o.outside_messages));
      parallel_for(o.threads, o.outside_messages, [&](int i) {
        outside[s][k][static_cast<std::size_t>(i)] = make_outside_message(
            kStandards[s], kind[k][0], kind[k][1], kind[k][2], kind[k][3], kind[k][4], mix_seed(o.seed, 700 + 10 * s + k + 1000 * i));
      });
    }
  }
  // One chunk is one minute, 480000 samples at 8 kHz. The option is rounded to whole minutes and
  // is at least one, so 0.3 still gives one chunk.
  const int dtmf_n = std::max(1, static_cast<int>(std::lround(o.dtmf_minutes)));
  dtmf_chunks.resize(static_cast<std::size_t>(dtmf_n));
  parallel_for(o.threads, dtmf_n, [&](int i) {
    dtmf_chunks[static_cast<std::size_t>(i)] = dtmf_on_hook(480000, mix_seed(o.seed, 400 + i));
  });
  dtmf_cid.resize(static_cast<std::size_t>(o.dtmf_cid_sequences));
  parallel_for(o.threads, o.dtmf_cid_sequences, [&](int i) {
    dtmf_cid[static_cast<std::size_t>(i)] = dtmf_caller_id(mix_seed(o.seed, 100000 + i));
  });
  const int tone_n = std::max(1, static_cast<int>(std::lround(o.tone_minutes)));
  for (int b = 0; b < 2; ++b) {
    tone_chunks[b].resize(static_cast<std::size_t>(tone_n));
    parallel_for(o.threads, tone_n, [&](int i) {
      const auto sig = b == 0 ? cid_quality::tone_sums(480000, mix_seed(o.seed, 500 + i))
                              : cid_quality::tone_sums(480000, mix_seed(o.seed, 600 + i), 300.0, 3400.0);
      tone_chunks[b][static_cast<std::size_t>(i)] = synth::to_pcm(sig);
    });
  }
}

corpus::~corpus() = default;

// Received means that the first message begins with the expected bytes; extra bytes after them do
// no harm. A message that ends early makes the burst count as lost even if the right bytes follow
// later. The carriers are counted over the whole signal.
decode_result decode_signal(const tables& t, std::span<const int16_t> pcm, std::span<const uint8_t> expected) {
  counter d(t);
  std::vector<uint8_t> first;
  run_decoder(d, pcm, &first);
  decode_result r;
  r.carriers = d.carriers;
  r.received = first.size() >= expected.size() && std::equal(expected.begin(), expected.end(), first.begin());
  return r;
}

// Pass or fail, leaving at the first failure. Steady tones must demodulate clear of the slicing
// level, and neither full-scale tones nor full-scale bursts may make a final accumulator wrap.
bool hard_limits(const tables& t) {
  // Slicing margin of steady tones.
  struct tone_case {
    double hz;
    bool mark;
  };
  const tone_case tones[] = {{1200, true}, {1300, true}, {2100, false}, {2200, false}};
  for (const auto& tc : tones) {
    for (double off : {0.98, 1.0, 1.02}) {
      for (int level = -45; level <= 3; ++level) {
        class rec : public cid_decoder {
         public:
          void OnDemodSample(int16_t y) override {
            // The first 200 samples are skipped so that the filters' start-up does not count; the
            // extremes come from the remaining 400.
            if (++n > 200) lo = std::min<int>(lo, y), hi = std::max<int>(hi, y);
          }
          int n = 0, lo = 32767, hi = -32768;
        } d;
        load_tables(d, t);
        d.reset();
        for (const int16_t x : synth::to_pcm(synth::tone(tc.hz * off, level, 600, 0.7)))
          if (d.decode_sample(x)) d.reset();
        // The margin is measured from 8, not from 0: a mark tone's lowest y must be at least 48
        // and a space tone's highest at most -32, 40 away on either side.
        if (tc.mark ? d.lo - 8 < 40 : d.hi - 8 > -40) return false;
      }
    }
  }
  // No wrap at full scale.
  for (int hz = 100; hz <= 3975; hz += 25) {
    // A new decoder and probe for each tone, since peaks are kept as maxima and the filters carry
    // state.
    cid_decoder d;
    load_tables(d, t);
    d.reset();
    headroom_probe probe(d);
    probe.run(synth::to_pcm(synth::tone(hz, 3.14, 800, 0.3)));
    if (probe.peaks().wrapped) return false;
  }
  const std::vector<uint8_t> msg =
      synth::mdmf_message().date_time("12312359").number("9876543210").name("ABCDEFGHIJKLMNO").bytes();
  for (auto st : kStandards) {
    for (double twist : {-6.0, 0.0, 6.0}) {
      cid_decoder d;
      load_tables(d, t);
      d.reset();
      headroom_probe probe(d);
      synth::fsk_params fp;
      fp.standard = st;
      // The level drops by half the twist, whichever its sign: 6 dB of twist gives 0.14 dBm0.
      fp.dbm0 = 3.14 - std::abs(twist) / 2;
      fp.twist_db = twist;
      probe.run(synth::to_pcm(synth::fsk_caller_id(msg, {}, fp)));
      if (probe.peaks().wrapped) return false;
    }
  }
  return true;
}

// Raises the overdrive from 0 to 12 dB in 0.5 dB steps and returns the last one before the first
// wrap; a higher level that happened to pass is not looked for. A set that wraps already at 0 dB
// gets -1.
double no_wrap_overdrive(const tables& t) {
  double best = -1.0;
  for (int step = 0; step <= 24; ++step) {
    const double od = 0.5 * step;
    bool wrapped = false;
    for (int s = 0; s < 2 && !wrapped; ++s) {
      for (int i = 0; i < 6 && !wrapped; ++i) {
        // The seed is fixed and leaves out the overdrive, so each step repeats the same twelve
        // messages at another level, and the result does not change with the corpus seed.
        const message_signal m =
            make_message(kStandards[s], kFullScaleDbm0 + od, 30.0, 0.0, 0.0, mix_seed(0xC11Bull, 100 * s + i), i);
        cid_decoder d;
        load_tables(d, t);
        d.reset();
        headroom_probe probe(d);
        probe.run(m.pcm);
        wrapped = probe.peaks().wrapped;
      }
    }
    if (wrapped) break;
    best = od;
  }
  return best;
}

// The worst case over both standards and all overdrives; the minimum is used so that a good row
// cannot hide a bad one.
double scores::min_clip() const {
  double m = 100.0;
  for (const auto& s : clip_pct)
    for (double v : s) m = std::min(m, v);
  return m;
}
double scores::min_snr8() const { return std::min(snr_pct[0][0], snr_pct[1][0]); }
double scores::min_snr9() const { return std::min(snr_pct[0][1], snr_pct[1][1]); }
double scores::min_twist() const {
  double m = 100.0;
  for (const auto& s : twist_pct)
    for (double v : s) m = std::min(m, v);
  return m;
}

double scores::min_snr10() const { return std::min(snr10_pct[0], snr10_pct[1]); }
// Row 3 carries noise at 20 dB SNR, so this covers the offset and twist corner with light noise as
// well as without any.
double scores::min_clean_corner() const {
  double m = 100.0;
  for (const auto& s : outside_pct)
    for (int k : {0, 1, 3}) m = std::min(m, s[k]);
  return m;
}
double scores::min_outside_snr8() const { return std::min(outside_pct[0][4], outside_pct[1][4]); }
double scores::min_slow_bits() const { return std::min(outside_pct[0][2], outside_pct[1][2]); }

// Starts at 0 and mostly subtracts: each point below a floor costs 200, each point below a softer
// goal 2. A set that meets everything ends between 0 and 5, from the no-wrap term alone.
double scores::merit() const {
  // Far below what penalties normally reach, so a search prefers any working set to a failed one.
  if (!valid || !hard_limits_met) return -1e9;
  auto short_of = [](double target, double v) { return std::max(0.0, target - v); };
  double m = 0.0;
  // Today's envelope first: its floors are nearly hard, and the noise margin
  // above them (today about 98.8 % at 8 dB and 99.3 % at 9 dB) is worth
  // keeping.
  m -= 200.0 * (short_of(95.0, min_snr8()) + short_of(98.5, min_snr9()) + short_of(98.0, min_twist()));
  // Applies on top of the floors: 96.8 % at 8 dB passes the floor of 95 but still costs 2 * 2.0 =
  // 4.
  m -= 2.0 * (short_of(98.8, min_snr8()) + short_of(99.3, min_snr9()));
  // Outside signals: 99.5 % at 10 dB SNR and 98 % in the clean corners are
  // floors as the others; bursts with 7 samples a bit count less (a rate
  // error of 4.8 % is outside the envelope, but such bursts are met).
  m -= 200.0 * (short_of(99.5, min_snr10()) + short_of(98.0, min_clean_corner()) + short_of(95.0, min_outside_snr8()));
  m -= 2.0 * short_of(98.8, min_outside_snr8());
  m -= 2.0 * short_of(100.0, min_slow_bits());
  // Clipped bursts: 99 % up to 6 dB of overdrive, 95 % at 10 dB, floors as
  // the others (hot inputs come before 8 dB SNR); and no carrier notice on
  // DTMF keys.
  for (const auto& s : clip_pct)
    for (std::size_t k = 0; k < kOverdrives.size(); ++k)
      m -= 200.0 * short_of(kOverdrives[k] >= 10.0 ? 95.0 : 99.0, s[k]);
  // One notice weighs as much as a whole percentage point below a floor.
  m -= 200.0 * static_cast<double>(dtmf_notices + dtmf_cid_notices);
  // Ten notices in 20 minutes are 30 per hour and cost 15. The lower bound of one minute avoids a
  // division by zero.
  m -= 0.5 * static_cast<double>(tone_notices[0] + tone_notices[1]) * 60.0 / std::max(1.0, tone_minutes);  // per hour
  // Capped at 10 dB, so that further headroom cannot pay for losses elsewhere.
  m += 0.5 * std::min(10.0, no_wrap_overdrive_db);
  return m;
}

// Parameters from which design() cannot make tables give default scores instead of an exception,
// so a search just passes over them; other exceptions go through.
scores evaluate(const parameters& p, const corpus& c) {
  tables t;
  try {
    t = design(p);
  } catch (const std::invalid_argument&) {
    return {};
  }
  return evaluate(t, c);
}

// The corpus is decoded even when the hard limits fail, so the printed line still shows how such a
// set behaves; merit() rejects it afterwards.
scores evaluate(const tables& t, const corpus& c) {
  scores s;
  s.valid = true;
  s.hard_limits_met = hard_limits(t);
  const unsigned th = c.options().threads;
  for (int st = 0; st < 2; ++st) {
    for (std::size_t k = 0; k < kOverdrives.size(); ++k) s.clip_pct[st][k] = percent_received(t, c.clipped[st][k], th);
    for (int k = 0; k < 2; ++k) s.snr_pct[st][k] = percent_received(t, c.snr[st][k], th);
    for (int k = 0; k < 4; ++k) s.twist_pct[st][k] = percent_received(t, c.twist[st][k], th);
    s.snr10_pct[st] = percent_received(t, c.snr10[st], th);
    for (int k = 0; k < kOutsideKinds; ++k) s.outside_pct[st][k] = percent_received(t, c.outside[st][k], th);
  }
  s.dtmf_notices = notices(t, c.dtmf_chunks, th);
  s.dtmf_cid_notices = notices(t, c.dtmf_cid, th);
  for (int b = 0; b < 2; ++b) s.tone_notices[b] = notices(t, c.tone_chunks[b], th);
  // Taken from the number of one-minute chunks and not from the option, which was rounded; each
  // band has this many minutes.
  s.tone_minutes = static_cast<double>(c.tone_chunks[0].size());
  s.no_wrap_overdrive_db = no_wrap_overdrive(t);
  for (int16_t v : t.input) s.input_abs_sum += std::abs(static_cast<int>(v));
  for (int16_t v : t.lowpass) s.lowpass_abs_sum += std::abs(static_cast<int>(v));
  s.section_l1 = section_impulse_l1(t);
  return s;
}

}  // namespace tessic::cid_design
