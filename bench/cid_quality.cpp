// Quality of the caller-ID receiver (tessic::cid_decoder with the committed
// coefficient sets) over synthesised calls, Bell 202 and V.23 alike:
// messages received byte-exact per level, hard-clipped bursts, SNR, tone
// offset x twist and bit rate; junk after loud messages; false carrier
// notices on noise, speech-like sound, sums of tones and DTMF keys on hook;
// junk and a second message after a burst; bursts without seizure or with
// short mark runs; and the filters' accumulator headroom.
//
//   cid_quality            full run (1000 messages per condition; minutes)
//   cid_quality --quick    100 messages per condition, shorter no-FSK runs
//   options: --messages N  --threads N  --noise-minutes M  --tone-hours H
//            --dtmf-minutes M  --dtmf-calls N  --after-messages N
//            --outside  (only the tables of signals made outside)
//
// A message counts as received only when every byte from the type byte
// through the checksum arrives in order as the first bytes after the carrier
// notice; bytes after the checksum are ignored (the host reads the length).
#include "bench/cid_quality_signals.h"
#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/dsp/cid_decoder.h"
#include "tools/cid_design/design.h"
#include "tools/cid_design/headroom.h"
#include "tools/cid_design/objectives.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessic::cid_decoder;
namespace synth = tessic::synth;
namespace cq = tessic::cid_quality;
namespace cd = tessic::cid_design;

// Settings of one run, with the defaults of the full run. main changes them from the command line
// before any table starts; after that every report reads them through a const reference, so the
// worker threads can share them without a lock.
struct options {
  int messages = 1000;
  // hardware_concurrency() may return 0 when the count is unknown. At least one worker is needed,
  // since with an empty pool parallel_for and run_condition would return without doing any work.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // White noise splits this time over its five levels: 12 minutes give 144 s a level, which
  // run_no_fsk rounds up to five chunks of 30 s. Speech-like sound gets the whole time for itself.
  double noise_minutes = 12.0;  // per no-FSK signal kind
  double tone_hours = 2.0;
  double dtmf_minutes = 60.0;  // random DTMF keys on hook
  int dtmf_calls = 1000;       // DTMF caller-ID key sequences
  int after_messages = 100;    // per condition of the junk and second-message table
  bool outside_only = false;   // only the tables of signals made outside
};

// Runs fn(0..count-1) on the worker threads.
void parallel_for(unsigned threads, int count, const std::function<void(int)>& fn) {
  // The workers share this counter. The post-increment hands each index to exactly one thread, and
  // a thread stops at the first index that is not below count. The order in which indices finish
  // is not fixed, so fn must write only to storage of its own index or to atomics.
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) fn(i);
    });
  // The workers hold references to next and fn, so they must all be joined before this frame ends.
  // After the join the caller can read the results without further synchronisation.
  for (auto& th : pool) th.join();
}

// Derives a seed from two numbers. Only a is multiplied before the sum, so swapping the arguments
// gives another seed. For a fixed a, each later step (xor with a right shift, multiplication by an
// odd constant) can be undone modulo 2^64, so different values of b cannot give the same seed. The
// unsigned arithmetic wraps by definition.
uint64_t mix_seed(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Hashes a label into a seed, so that the signals of a condition depend on its text and not on its
// place in the run. Adding or moving a row leaves the other rows' signals as they were; changing a
// label draws new ones. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended before the xor.
uint64_t text_seed(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// The decoder with its callbacks recorded. The collected bytes and counters live in this class, so
// a reset() of the decoder does not clear them: bytes grows over all messages of a signal. Code
// that needs a single message must copy bytes when the message ends, or remember where the next
// one starts.
class receiver : public cid_decoder {
 public:
  receiver() { reset(); }
  void OnCidData(uint8_t ch) override { bytes.push_back(ch); }
  void OnFoundCarrier(int32_t) override { ++carriers; }
  // The value is overwritten at every call, so after a whole signal last_dc belongs to the latest
  // preamble, not necessarily to that of the first message.
  void OnLowPassMark(int16_t dc) override { last_dc = dc, ++preambles; }
  std::vector<uint8_t> bytes;
  int carriers = 0;
  int preambles = 0;
  int16_t last_dc = 0;
};

// ------------------------------------------------------------ messages

struct condition {
  // row() and the loops over kStandards overwrite this for each column, so a condition handed to
  // row() need not set it.
  synth::fsk_standard standard = synth::fsk_standard::bell202;
  double dbm0 = -20.0;
  double snr_db = 30.0;
  double freq_offset_pct = 0.0;
  double twist_db = 0.0;
  double rate_error_pct = 0.0;
  // One per cent is 327.68 sample units; the smallest step of the offset table, 0.05 %, is about
  // 16 units.
  double dc_pct = 0.0;   // a DC offset added to the line, in per cent of full scale
  // As signals made outside the project: MDMF only, 180 mark bits, the
  // samples at a random fraction of a sample against the bits.
  bool outside = false;
  bool switch_at_samples = false;  // the tone chosen per sample (synth::fsk_params)
  double trail_ms = 80.0;
};

// Counts for one condition, first kept per worker and then added up by run_condition. Everything
// after received is counted for received messages only, so those totals must be divided by
// received, not by messages.
struct outcome {
  int messages = 0;
  int received = 0;
  long junk_total = 0;  // bytes after the checksum, over received messages
  int junk_max = 0;
  int to_limit = 0;     // first message ran to the 300-character limit
  int unended = 0;      // still receiving when the signal ended
  long dc_abs_total = 0;
  double percent() const { return messages ? 100.0 * received / messages : 0.0; }
};

// Message i of a condition: MDMF or SDMF, 180 or 80 mark bits in turn.
void run_message(const condition& c, uint64_t seed, int i, outcome& out) {
  // All random choices of a message come from its own seed, so it is the same whichever thread
  // runs it. The draws are taken in the order message, lead, sample phase; a new draw put between
  // them would change the later ones.
  synth::noise_source rng(seed);
  // Bit 1 of i picks the message format and bit 0 the mark run, so four messages in a row cover
  // all pairs: 0 is MDMF with 180 marks, 1 is MDMF with 80, 2 is SDMF with 180, 3 is SDMF with 80.
  // Outside conditions stay at MDMF with 180.
  const bool sdmf = !c.outside && (i & 2) != 0;
  const auto msg = synth::random_cid_message(rng, sdmf);
  synth::cid_framing framing;
  framing.mark_bits = !c.outside && (i & 1) ? 80 : 180;
  synth::fsk_params fp;
  fp.standard = c.standard;
  fp.dbm0 = c.dbm0;
  fp.twist_db = c.twist_db;
  fp.freq_offset_pct = c.freq_offset_pct;
  fp.bit_rate_error_pct = c.rate_error_pct;
  fp.random_phase = true;
  fp.lead_ms = 20.0 + 100.0 * rng.uniform();
  fp.trail_ms = c.trail_ms;
  fp.snr_db = c.snr_db;
  // The modulator gets a seed derived from the message's seed rather than the same one, so its
  // random values do not repeat the sequence that chose the message and the lead.
  fp.seed = mix_seed(seed, 1);
  if (c.outside) fp.sample_phase = rng.uniform();
  fp.switch_at_samples = c.switch_at_samples;
  synth::signal s = synth::fsk_caller_id(msg, framing, fp);
  // The offset is added to the whole signal, lead and trail included, and before the conversion to
  // 16 bits, so it uses up part of the range that the burst has to fit in.
  for (double& v : s) v += c.dc_pct * 327.68;
  const auto pcm = synth::to_pcm(s);

  receiver d;
  std::vector<uint8_t> first;
  bool ended = false;
  // The signal is run to its end even after the first message has ended, with a reset after each
  // true as the decoder needs. Only the bytes up to the first end are scored; later ones still
  // land in d.bytes but not in first.
  for (const int16_t x : pcm) {
    if (d.decode_sample(x)) {
      if (!ended) {
        first = d.bytes;
        ended = true;
      }
      d.reset();
    }
  }
  // With a short trail the signal can run out before the decoder ends the message. The bytes
  // delivered so far are then scored, so such a message can still count as received; it is also
  // counted in unended.
  if (!ended) first = d.bytes;

  ++out.messages;
  // The length is tested first because std::equal takes its range from msg only and would read
  // past the end of a shorter first. Extra bytes do not spoil the match; they become the junk
  // count below.
  const bool ok = first.size() >= msg.size() && std::equal(msg.begin(), msg.end(), first.begin());
  if (!ok) return;
  ++out.received;
  const int junk = static_cast<int>(first.size() - msg.size());
  out.junk_total += junk;
  out.junk_max = std::max(out.junk_max, junk);
  if (first.size() >= 300) ++out.to_limit;
  if (!ended) ++out.unended;
  // The magnitude is summed so that offsets of opposite sign do not cancel in the mean.
  out.dc_abs_total += std::abs(d.last_dc);
}

outcome run_condition(const condition& c, int n, const std::string& tag, unsigned threads) {
  // Message i is seeded from the tag and i alone, so the result of a condition does not depend on
  // the number of threads or on which worker took which message.
  const uint64_t base = text_seed(tag);
  // One outcome per worker avoids a lock. The merge below uses sums and a maximum, which come out
  // the same however the messages were shared out.
  std::vector<outcome> parts(threads);
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = next++; i < n; i = next++) run_message(c, mix_seed(base, static_cast<uint64_t>(i)), i, parts[t]);
    });
  for (auto& th : pool) th.join();
  outcome all;
  for (const auto& p : parts) {
    all.messages += p.messages;
    all.received += p.received;
    all.junk_total += p.junk_total;
    all.junk_max = std::max(all.junk_max, p.junk_max);
    all.to_limit += p.to_limit;
    all.unended += p.unended;
    all.dc_abs_total += p.dc_abs_total;
  }
  return all;
}

const char* name_of(synth::fsk_standard s) { return s == synth::fsk_standard::v23 ? "V.23" : "Bell 202"; }

std::string pct(const outcome& o) {
  char b[32];
  // The exact count decides, not the rounded figure: 99999 of 100000 would print as 100.00 %,
  // while a plain 100 % here means that no message was lost.
  if (o.received == o.messages)
    std::snprintf(b, sizeof b, "100 %%");
  else
    std::snprintf(b, sizeof b, "%.2f %%", o.percent());
  return b;
}

constexpr synth::fsk_standard kStandards[] = {synth::fsk_standard::bell202, synth::fsk_standard::v23};

// One table row per condition, one column per standard.
void row(const options& opt, const std::string& label, condition c, const std::string& target,
         int* failures = nullptr, double min_pct = 100.0) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chained
  // string operator+ at -O3.
  std::string line = "| ";
  line.append(label).append(" |");
  for (const auto st : kStandards) {
    c.standard = st;
    // The tag joins label and standard and seeds the messages. Rows with the same label in
    // different tables therefore draw the same messages: outside_tables uses this, as its two
    // forms of tone switching are compared over the same content, leads and sample phases.
    std::string tag = label;
    tag.append(name_of(st));
    const outcome o = run_condition(c, opt.messages, tag, opt.threads);
    line.append(" ").append(pct(o)).append(" |");
    // Each standard is tested separately, so one row can add two failures. A row without a
    // failures pointer is only reported.
    if (failures && o.percent() < min_pct) ++*failures;
  }
  std::printf("%s %s |\n", line.c_str(), target.c_str());
  // Flushed after each row so that a long run shows its progress when the output goes to a pipe or
  // file.
  std::fflush(stdout);
}

void header(const char* title, const char* first_col) {
  std::printf("\n### %s\n\n| %s | Bell 202 | V.23 | target |\n|---|---|---|---|\n", title, first_col);
}

// ------------------------------------------------------------ no FSK

struct false_alarms {
  // Totals of a run without any FSK signal. preambles counts the OnLowPassMark calls, carriers the
  // OnFoundCarrier calls and bytes what the decoder delivered as data; only carriers is held
  // against a target.
  double seconds = 0.0;
  long preambles = 0;
  long carriers = 0;
  long bytes = 0;
};

// Feeds chunks of a signal through fresh decoders (reset after every true),
// counting carrier notices.
false_alarms run_no_fsk_pcm(const options& opt, int chunks, double chunk_s,
                            const std::function<std::vector<int16_t>(int)>& make) {
  // One slot per chunk, sized before the threads start, so that workers write to different
  // elements without a lock.
  std::vector<long> carriers(static_cast<std::size_t>(chunks)), bytes(static_cast<std::size_t>(chunks)),
      preambles(static_cast<std::size_t>(chunks));
  // make is called from the worker threads, several at a time, so it must not change shared state
  // unless that is atomic, as the sample counter of the DTMF caller-ID run is.
  parallel_for(opt.threads, chunks, [&](int k) {
    const auto pcm = make(k);
    receiver d;
    for (const int16_t x : pcm)
      if (d.decode_sample(x)) d.reset();
    carriers[static_cast<std::size_t>(k)] = d.carriers;
    preambles[static_cast<std::size_t>(k)] = d.preambles;
    bytes[static_cast<std::size_t>(k)] = static_cast<long>(d.bytes.size());
  });
  false_alarms r;
  r.seconds = chunks * chunk_s;  // chunk_s 0: the caller fills in the duration
  for (int k = 0; k < chunks; ++k) {
    r.carriers += carriers[static_cast<std::size_t>(k)];
    r.preambles += preambles[static_cast<std::size_t>(k)];
    r.bytes += bytes[static_cast<std::size_t>(k)];
  }
  return r;
}

false_alarms run_no_fsk(const options& opt, double seconds, double chunk_s,
                        const std::function<synth::signal(std::size_t, uint64_t)>& make, uint64_t salt) {
  // The time is rounded up to whole chunks, with at least one, and the result carries the rounded
  // duration. With --quick a noise level is asked for 24 s, gets one chunk of 30 s and is reported
  // as 0.5 min, so the rate per hour refers to what was really run.
  const int chunks = std::max(1, static_cast<int>(std::ceil(seconds / chunk_s)));
  const auto n = static_cast<std::size_t>(chunk_s * synth::kSampleRate);
  return run_no_fsk_pcm(opt, chunks, chunk_s,
                        [&](int k) { return synth::to_pcm(make(n, mix_seed(salt, static_cast<uint64_t>(k)))); });
}

// ------------------------------------------------------------ headroom

void headroom_report() {
  std::printf("\n### Accumulator headroom (true final sums; wrap beyond 32767)\n\n");
  std::printf("| input | filter_input | section | product | filter_lowpass | wrapped |\n|---|---|---|---|---|---|\n");
  auto print = [](const std::string& what, const cd::accumulator_peaks& p) {
    std::printf("| %s | %d | %d | %d | %d | %s |\n", what.c_str(), p.input, p.disc, p.product, p.lowpass,
                p.wrapped ? "YES" : "no");
  };
  cd::accumulator_peaks sines;
  int worst_hz[3] = {0, 0, 0};
  for (int hz = 100; hz <= 3975; hz += 25) {
    cid_decoder d;
    d.reset();
    cd::headroom_probe probe(d);
    probe.run(synth::to_pcm(synth::tone(hz, 3.14, 1600, 0.3)));
    const auto& p = probe.peaks();
    // The comparisons must come before the merge: once sines holds this tone's peaks, none of them
    // could be larger. As only a strictly larger peak replaces the frequency, the lowest one is
    // kept on a tie.
    if (p.input > sines.input) worst_hz[0] = hz;
    if (p.disc > sines.disc) worst_hz[1] = hz;
    if (p.lowpass > sines.lowpass) worst_hz[2] = hz;
    sines.merge(p);
  }
  print("full-scale sines 100-3975 Hz (step 25)", sines);
  std::printf("\nLargest at: filter_input %d Hz, section %d Hz, filter_lowpass %d Hz.\n\n", worst_hz[0],
              worst_hz[1], worst_hz[2]);
  std::printf("| input | filter_input | section | product | filter_lowpass | wrapped |\n|---|---|---|---|---|---|\n");
  // One generator runs through all FSK cases in turn, so changing the order or number of
  // standards, twists or bursts also changes the messages of the cases that follow.
  synth::noise_source rng(77);
  for (const auto st : kStandards) {
    for (double twist : {-6.0, 0.0, 6.0}) {
      cd::accumulator_peaks all;
      for (int k = 0; k < 8; ++k) {
        const auto msg = synth::random_cid_message(rng, k & 1);
        synth::fsk_params fp;
        fp.standard = st;
        // The twist is split evenly over the two tones. At +6 dB the level is set to 0.14 dBm0,
        // and the louder tone, 3 dB above it, reaches 3.14 dBm0.
        fp.dbm0 = 3.14 - std::abs(twist) / 2.0;  // the louder tone at full scale
        fp.twist_db = twist;
        fp.random_phase = true;
        fp.seed = static_cast<uint64_t>(k + 1);
        cid_decoder d;
        d.reset();
        cd::headroom_probe probe(d);
        probe.run(synth::to_pcm(synth::fsk_caller_id(msg, {}, fp)));
        all.merge(probe.peaks());
      }
      char what[96];
      std::snprintf(what, sizeof what, "full-scale FSK, %s, twist %+g dB", name_of(st), twist);
      print(what, all);
    }
  }
  const cd::tables t = cd::design(cd::committed_parameters());
  // The sum of the coefficients' magnitudes bounds a FIR filter's output: it is reached when every
  // sample has the largest magnitude and the sign of its coefficient. The printed figures thus
  // cover inputs that the sines and bursts above may not reach.
  long in_sum = 0, lp_sum = 0;
  for (int16_t v : t.input) in_sum += std::abs(static_cast<int>(v));
  for (int16_t v : t.lowpass) lp_sum += std::abs(static_cast<int>(v));
  std::printf("\nLargest overdrive of a clipped burst (0.5 dB steps, both standards) with no wrap in any filter: %.1f dB.\n",
              cd::no_wrap_overdrive(t));
  std::printf("Worst case for any input: sum of |coefficient| of filter_input %ld (no wrap for any 16-bit input at\n"
              "32767 or less), of filter_lowpass %ld.\n", in_sum, lp_sum);
}


// ------------------------------------------------------------ after a burst

// A message followed by a gap and, optionally, a second message: the junk
// the decoder delivers after the first checksum, when it ends the first
// message, and whether the second arrives.
struct after_outcome {
  // As with outcome, the junk figures cover only first messages that were received. The end times
  // cover fewer still, as messages counted in not_ended add nothing to them.
  int messages = 0;
  int first_received = 0;
  long junk_total = 0;
  int junk_max = 0;
  double end_ms_total = 0.0;  // from the end of the burst to the end of the message
  double end_ms_max = 0.0;
  int not_ended = 0;         // still receiving 3 s after the burst
  int second_received[3] = {0, 0, 0};
};

constexpr double kSecondGaps[3] = {0.5, 1.0, 2.5};  // seconds from the end of the first burst

// The burst of message msg with 30 dB SNR noise over the burst; with
// line_noise the same noise continues for gap_s after it, else digital
// silence follows.
synth::signal burst_then_gap(const std::vector<uint8_t>& msg, synth::fsk_standard st, double dbm0, double twist,
                             bool line_noise, double gap_s, uint64_t seed, std::size_t* burst_end) {
  synth::fsk_params fp;
  fp.standard = st;
  fp.dbm0 = dbm0;
  fp.twist_db = twist;
  fp.random_phase = true;
  fp.seed = seed;
  fp.lead_ms = 40.0;
  synth::signal s = synth::fsk_caller_id(msg, {}, fp);  // no noise yet
  // The 40 ms lead set above, at 8 samples a millisecond. The two must be changed together, or
  // silence would enter the power of the burst, or part of the burst would be left out.
  const std::size_t lead = 320;
  *burst_end = s.size();
  // Measured before the gap is appended and without the lead, so that the noise lies 30 dB below
  // the burst itself; silence in the mean would lower the noise as well.
  const double burst_ms = synth::mean_square(s, lead, s.size());
  const auto gap = static_cast<std::size_t>(gap_s * synth::kSampleRate);
  // The noise starts at the first sample, so it covers the lead in both cases. Only its end
  // differs: at the end of the burst, or at the end of the gap.
  const std::size_t noise_end = line_noise ? s.size() + gap : s.size();
  s.resize(s.size() + gap, 0.0);
  const double noise_dbm0 = synth::power_to_dbm0(burst_ms) - 30.0;
  synth::mix(s, synth::white_noise(noise_end, noise_dbm0, mix_seed(seed, 9)));
  return s;
}

after_outcome run_after(const options& opt, synth::fsk_standard st, double dbm0, double twist, bool line_noise,
                        const std::string& tag) {
  const uint64_t base = text_seed(tag);
  // One slot per message instead of one per worker, so the tasks of parallel_for need not know
  // their thread.
  std::vector<after_outcome> parts(static_cast<std::size_t>(opt.after_messages));
  parallel_for(opt.threads, opt.after_messages, [&](int i) {
    after_outcome& o = parts[static_cast<std::size_t>(i)];
    const uint64_t seed = mix_seed(base, static_cast<uint64_t>(i));
    synth::noise_source rng(seed);
    // The two messages are of opposite formats: for even i the first is MDMF and the second SDMF,
    // for odd i the reverse.
    const auto first = synth::random_cid_message(rng, (i & 1) != 0);
    const auto second = synth::random_cid_message(rng, (i & 1) == 0);
    // The decoder's messages, each with the sample that ended it.
    struct delivered {
      std::vector<uint8_t> bytes;
      std::size_t end;
    };
    auto decode = [](const std::vector<int16_t>& pcm) {
      std::vector<delivered> out;
      receiver d;
      // The receiver's bytes run on over all messages, so from marks where the current one begins.
      // It must move forward at each end, or the next message would repeat the earlier bytes.
      std::size_t from = 0;
      for (std::size_t k = 0; k < pcm.size(); ++k) {
        if (d.decode_sample(pcm[k])) {
          // A message is stored even if it ended without a byte. Such an empty entry in first
          // place makes the first message count as lost, since only got[0] is compared.
          out.push_back({{d.bytes.begin() + static_cast<std::ptrdiff_t>(from), d.bytes.end()}, k});
          from = d.bytes.size();
          d.reset();
        }
      }
      // Bytes of a message still open at the end of the signal are kept with end set to
      // pcm.size(). No sample has that index, so the caller can tell this case from a real end.
      if (from < d.bytes.size()) out.push_back({{d.bytes.begin() + static_cast<std::ptrdiff_t>(from), d.bytes.end()}, pcm.size()});
      return out;
    };
    auto starts_with = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
    };
    std::size_t burst_end = 0;
    ++o.messages;
    {
      const auto pcm = synth::to_pcm(burst_then_gap(first, st, dbm0, twist, line_noise, 3.0, mix_seed(seed, 1), &burst_end));
      const auto got = decode(pcm);
      if (!got.empty() && starts_with(got[0].bytes, first)) {
        ++o.first_received;
        const int junk = static_cast<int>(got[0].bytes.size() - first.size());
        o.junk_total += junk;
        o.junk_max = std::max(o.junk_max, junk);
        if (got[0].end >= pcm.size()) {
          ++o.not_ended;
        } else {
          // Eight samples make a millisecond: an end 800 samples after the burst is 100 ms. Both
          // positions are converted before the subtraction because an unsigned difference would
          // wrap if the message ended before the burst did.
          const double ms = (static_cast<double>(got[0].end) - static_cast<double>(burst_end)) / 8.0;
          o.end_ms_total += ms;
          o.end_ms_max = std::max(o.end_ms_max, ms);
        }
      }
    }
    for (int g = 0; g < 3; ++g) {
      // The seed is that of the 3 s run above, so the first burst is the same for every gap and
      // the figures for the three gaps are comparable. The second burst also uses the same seed
      // each time.
      synth::signal s = burst_then_gap(first, st, dbm0, twist, line_noise, kSecondGaps[g], mix_seed(seed, 1), &burst_end);
      std::size_t end2 = 0;
      // The second signal brings its own 40 ms lead, so its seizure begins that much later than
      // the gap says. The 0.1 s after it gives the decoder some signal beyond the last byte.
      synth::append(s, burst_then_gap(second, st, dbm0, twist, line_noise, 0.1, mix_seed(seed, 2), &end2));
      const auto got = decode(synth::to_pcm(s));
      // Any delivered message may match, so a false message made of junk between the bursts does
      // not count against the second one. Junk joined to the front of the second message does, as
      // the match starts at the first byte.
      if (std::any_of(got.begin(), got.end(), [&](const delivered& m) { return starts_with(m.bytes, second); }))
        ++o.second_received[g];
    }
  });
  after_outcome all;
  for (const auto& p : parts) {
    all.messages += p.messages;
    all.first_received += p.first_received;
    all.junk_total += p.junk_total;
    all.junk_max = std::max(all.junk_max, p.junk_max);
    all.end_ms_total += p.end_ms_total;
    all.end_ms_max = std::max(all.end_ms_max, p.end_ms_max);
    all.not_ended += p.not_ended;
    for (int g = 0; g < 3; ++g) all.second_received[g] += p.second_received[g];
  }
  return all;
}

void after_burst_report(const options& opt) {
  std::printf("\n### After a burst: junk bytes and a second message (30 dB SNR over the burst)\n\n");
  std::printf("Junk: bytes after the first checksum; end: from the end of the burst to the end of the message\n"
              "(mean / max over the messages that ended within 3 s); second message sent 0.5, 1.0 or 2.5 s after\n"
              "the end of the first burst.\n\n");
  std::printf("| level | twist | after the burst | standard | first received | junk mean / max | end mean / max | "
              "not ended in 3 s | second at 0.5 s | at 1.0 s | at 2.5 s |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (double level : {-10.0, -6.0, 0.0, 3.0}) {
    for (double twist : {0.0, -6.0, 6.0}) {
      for (bool noise : {false, true}) {
        for (const auto st : kStandards) {
          char tag[96];
          // The tag holds every setting, including the kind of gap and the standard, so each table
          // row draws messages of its own.
          std::snprintf(tag, sizeof tag, "after %g %g %d %s", level, twist, noise ? 1 : 0, name_of(st));
          const after_outcome o = run_after(opt, st, level, twist, noise, tag);
          // The end times were added up only for received messages that did end, so the mean
          // divides by that number. With none, the divisor 1 makes the mean print as 0.
          const double ended = std::max(1, o.first_received - o.not_ended);
          auto p = [&](int n) { return 100.0 * n / std::max(1, o.messages); };
          std::printf("| %+g dBm0 | %+g dB | %s | %s | %.1f %% | %.1f / %d | %.0f / %.0f ms | %d | %.1f %% | %.1f %% | %.1f %% |\n",
                      level, twist, noise ? "line noise" : "digital silence", name_of(st), p(o.first_received),
                      static_cast<double>(o.junk_total) / std::max(1, o.first_received), o.junk_max,
                      o.end_ms_total / ended, o.end_ms_max, o.not_ended, p(o.second_received[0]),
                      p(o.second_received[1]), p(o.second_received[2]));
          std::fflush(stdout);
        }
      }
    }
  }
}

// ------------------------------------------------------------ framing

// Bursts without the alternating seizure, and with short mark runs.
void framing_report(const options& opt) {
  std::printf("\n### Seizure and mark run (-20 dBm0, 30 dB SNR)\n\n| burst | Bell 202 | V.23 |\n|---|---|---|\n");
  struct variant {
    const char* what;
    int seizure;
    int marks;
  };
  const variant vs[] = {{"no seizure, 180 marks", 0, 180}, {"no seizure, 80 marks", 0, 80},
                        {"seizure, 0 marks", 300, 0},     {"seizure, 5 marks", 300, 5},
                        {"seizure, 10 marks", 300, 10},   {"seizure, 15 marks", 300, 15},
                        {"seizure, 20 marks", 300, 20},   {"seizure, 21 marks", 300, 21},
                        {"seizure, 22 marks", 300, 22},   {"seizure, 25 marks", 300, 25},
                        {"seizure, 30 marks", 300, 30}};
  const cd::tables committed = cd::design(cd::committed_parameters());
  for (const auto& v : vs) {
    std::string line = "| ";
    line.append(v.what).append(" |");
    for (const auto st : kStandards) {
      const uint64_t base = text_seed(std::string(v.what) + name_of(st));
      // char rather than bool, because std::vector<bool> packs its elements into shared words and
      // writes from several threads to neighbouring elements would be a data race.
      std::vector<char> ok(static_cast<std::size_t>(opt.messages));
      parallel_for(opt.threads, opt.messages, [&](int i) {
        synth::noise_source rng(mix_seed(base, static_cast<uint64_t>(i)));
        const auto msg = synth::random_cid_message(rng, (i & 1) != 0);
        synth::cid_framing f;
        f.seizure_bits = v.seizure;
        f.mark_bits = v.marks;
        synth::fsk_params fp;
        fp.standard = st;
        fp.random_phase = true;
        fp.lead_ms = 20.0 + 100.0 * rng.uniform();
        fp.trail_ms = 80.0;
        fp.snr_db = 30.0;
        // The shift by 1000000 keeps the modulator's seeds apart from the message seeds, which use
        // i itself with the same base; the two ranges stay separate up to 1000000 messages.
        fp.seed = mix_seed(base, 1000000u + static_cast<uint64_t>(i));
        const auto pcm = synth::to_pcm(synth::fsk_caller_id(msg, f, fp));
        // decode_signal works from the design tables rather than from the receiver class used
        // elsewhere here. The flag is stored as 1 or 0, and the count of ones below gives the
        // percentage.
        ok[static_cast<std::size_t>(i)] = cd::decode_signal(committed, pcm, msg).received;
      });
      char b[32];
      std::snprintf(b, sizeof b, " %.1f %% |", 100.0 * static_cast<double>(std::count(ok.begin(), ok.end(), 1)) / opt.messages);
      line.append(b);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// The committed tables' responses at the four tones, and the demodulated
// level that the real decoder gives for a steady tone.
double steady_level(double hz, double dbm0) {
  // Averages what the decoder passes to OnDemodSample. n counts those calls and not the input
  // samples, so the mean holds whatever the ratio between the two is.
  class recorder : public cid_decoder {
   public:
    void OnDemodSample(int16_t y) override { sum += y, ++n; }
    double sum = 0.0;
    int n = 0;
  } d;
  d.reset();
  const auto pcm = synth::to_pcm(synth::tone(hz, dbm0, 1200, 0.4));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // The first 400 samples, 50 ms, are discarded so that the filters' start-up does not enter the
    // mean; the remaining 800 of the 1200 samples count.
    if (i == 400) d.sum = 0.0, d.n = 0;
    if (d.decode_sample(pcm[i])) d.reset();
  }
  return d.sum / d.n;
}

void response_report() {
  cid_decoder d;
  std::array<int16_t, 5> disc{};
  std::copy(std::begin(d.disc_coefs), std::end(d.disc_coefs), disc.begin());
  const double deg = 180.0 / std::numbers::pi;
  std::printf("\n### Responses of the committed tables at the four tones\n\n");
  std::printf("| tone | band-pass gain | band-pass phase | section gain | section phase | low-pass at 2f | "
              "y at -30 dBm0 | y at -10 dBm0 | y at +3 dBm0 |\n|---|---|---|---|---|---|---|---|---|\n");
  for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) {
    const auto bp = cd::fir_response(d.input_coefs, cd::kInputTaps, f);
    const auto h = cd::section_response(disc, f);
    // Multiplying two signals of frequency f gives a term at 2f, which the low-pass has to remove.
    // For 2200 Hz that is 4400 Hz; at 8000 samples a second and with real coefficients, the gain
    // there equals the gain at 3600 Hz.
    const auto lp = cd::fir_response(d.lowpass_coefs, cd::kLowpassTaps, std::fmod(2.0 * f, synth::kSampleRate));
    std::printf("| %.0f Hz | %.4f | %.1f deg | %.4f | %.1f deg | %.4f | %.0f | %.0f | %.0f |\n", f, std::abs(bp),
                std::arg(bp) * deg, std::abs(h), std::arg(h) * deg, std::abs(lp), steady_level(f, -30.0),
                steady_level(f, -10.0), steady_level(f, 3.0));
  }
  std::printf("\nLow-pass DC gain %.4f; slicing level before the estimate: 8; low-level test: 7 magnitudes < 140.\n",
              std::real(cd::fir_response(d.lowpass_coefs, cd::kLowpassTaps, 0.0)));
}

// A DC offset on the line (30 dB SNR): per level, the largest offset of a
// scale (per cent of full scale) up to which every message is received, and
// the share received at the next step.
void dc_offset_report(const options& opt) {
  // The scale must stay in ascending order: the search stops at the first step with a loss and
  // takes the step before it as the result.
  static constexpr double kOffsets[] = {0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 1, 1.5, 2, 3, 4, 5, 7, 10, 15, 20, 25, 30, 40};
  std::printf("\n### DC offset on the line (30 dB SNR): the largest offset with every message received\n\n"
              "| level | Bell 202 | V.23 |\n|---|---|---|\n");
  for (double level : {-45.0, -40.0, -35.0, -30.0, -25.0, -20.0, -15.0, -10.0, 0.0}) {
    std::string line = "| " + std::to_string(static_cast<int>(level)) + " dBm0 |";
    for (const auto st : kStandards) {
      // Stays 0 if the smallest offset already loses a message. In that case next holds the result
      // of that first step, which the cell prints beside it.
      double held = 0.0;
      outcome next;
      bool lost = false;
      for (const double dc : kOffsets) {
        condition c;
        c.standard = st;
        c.dbm0 = level;
        c.dc_pct = dc;
        char tag[64];
        // The offset is part of the tag, so each step draws new messages rather than repeating
        // those of the step before.
        std::snprintf(tag, sizeof tag, "dc %g %g %s", level, dc, name_of(st));
        next = run_condition(c, opt.messages, tag, opt.threads);
        if (next.received < next.messages) {
          lost = true;
          break;
        }
        held = dc;
      }
      char cell[64];
      if (lost)
        std::snprintf(cell, sizeof cell, " %g %% (next step %s) |", held, pct(next).c_str());
      else
        std::snprintf(cell, sizeof cell, " >= %g %% |", held);
      line += cell;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// The bursts that Debian's minimodem wrote (bench/make_minimodem_fixtures.sh):
// the message's bytes as decoded, and whether they are the message.
void minimodem_report() {
  std::printf("\n### Bursts written by minimodem (-13 dBm0, 300 seizure and 180 mark bits, MDMF, 7 samples a bit)\n\n"
              "| burst | received | first byte |\n|---|---|---|\n");
  for (const char* name : {"v23", "bell202"}) {
    const std::string path = std::string(TESSIC_BENCH_FIXTURES) + "/minimodem_" + name + "_mdmf.raw";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      std::printf("| %s | (no %s) | |\n", name, path.c_str());
      // A missing file gives a row of its own and the run goes on, so the other tables do not
      // depend on the fixtures.
      continue;
    }
    std::vector<int16_t> pcm;
    // Samples are stored low byte first: 0x34 0x12 is read as 0x1234, whatever the byte order of
    // the host. A single byte left at the end of the file makes fread return 1 and is dropped.
    uint8_t two[2];
    while (std::fread(two, 1, 2, f) == 2) pcm.push_back(static_cast<int16_t>(two[0] | two[1] << 8));
    std::fclose(f);
    receiver d;
    for (const int16_t x : pcm)
      if (d.decode_sample(x)) break;
    // MDMF: type, length, the body, checksum.
    const bool whole = d.bytes.size() >= 2 && d.bytes.size() >= 3u + d.bytes[1];
    // The message has 3 + length bytes: type, length, body and checksum, so a length of 36 means
    // 39 bytes. The checksum makes the sum of all of them 0 modulo 256. whole must be tested
    // first, as bytes[1] exists only from two bytes on; bytes after the checksum are left out of
    // the sum.
    int sum = 0;
    if (whole)
      for (std::size_t i = 0; i < 3u + d.bytes[1]; ++i) sum += d.bytes[i];
    const bool ok = whole && d.bytes[0] == 0x80 && (sum & 0xFF) == 0;
    std::printf("| %s | %s | %s |\n", name, ok ? "yes" : "no",
                d.bytes.empty() ? "none" : (std::string("0x") + "0123456789abcdef"[d.bytes[0] >> 4] + "0123456789abcdef"[d.bytes[0] & 15]).c_str());
  }
}

// Signals made outside the project: MDMF only, 300 seizure and 180 mark bits,
// a random sample phase against the bits; each table with the phase advance
// split at the exact bit boundary and with the tone switched on the samples
// (bits of 6 or 7 samples in phase).
void outside_tables(const options& opt, int* failures) {
  for (const bool switched : {false, true}) {
    const char* form = switched ? "tone switched on samples" : "phase split at the bit boundary";
    // Starting point of every condition in this pass, 20 dB SNR included. Each use gets a fresh
    // copy, so the changes made for one row do not carry over to the next.
    auto outside = [&] {
      condition c;
      c.outside = true;
      c.switch_at_samples = switched;
      c.snr_db = 20.0;
      return c;
    };
    std::string title = std::string("Tone offset x twist as signals made outside (") + form +
                        "): MDMF, 300 seizure and 180 mark bits, random sample phase, -20 dBm0, 20 dB SNR unless stated";
    header(title.c_str(), "tones, twist");
    for (double off : {-2.0, 2.0}) {
      for (double twist : {-10.0, 10.0}) {
        condition c = outside();
        c.freq_offset_pct = off;
        c.twist_db = twist;
        char label[48];
        std::snprintf(label, sizeof label, "%+g %%, %+g dB", off, twist);
        row(opt, label, c, ">= 98 %", failures, 98);
      }
    }
    // Infinity stands for a burst without noise; std::isfinite below picks the label that says
    // clean.
    constexpr double kClean = std::numeric_limits<double>::infinity();
    const struct {
      double dbm0, twist, snr;
    } corner[] = {{-20, -10, kClean}, {-30, -10, kClean}, {-13, -10, 20}, {-20, -6, kClean}};
    for (const auto& k : corner) {
      condition c = outside();
      c.snr_db = k.snr;
      c.dbm0 = k.dbm0;
      // The +2 % is also written out in both label formats below, and the label seeds the
      // messages, so the number and the text have to be changed together.
      c.freq_offset_pct = 2.0;
      c.twist_db = k.twist;
      char label[64];
      if (std::isfinite(k.snr))
        std::snprintf(label, sizeof label, "+2 %%, %g dB, %g dBm0", k.twist, k.dbm0);
      else
        std::snprintf(label, sizeof label, "+2 %%, %g dB, clean, %g dBm0", k.twist, k.dbm0);
      row(opt, label, c, ">= 98 %", failures, 98);
    }
    title = std::string("SNR as signals made outside (") + form + "), -20 dBm0";
    header(title.c_str(), "SNR");
    // Only min decides whether a row fails; target is just the text of the last column. The two
    // must be kept in step by hand.
    const struct {
      double snr;
      const char* target;
      double min;
    } snrs[] = {{10, ">= 99.5 %", 99.5}, {9, ">= 98.5 %", 98.5}, {8, ">= 95 %", 95}};
    for (const auto& k : snrs) {
      condition c = outside();
      c.snr_db = k.snr;
      row(opt, std::to_string(static_cast<int>(k.snr)) + " dB", c, k.target, failures, k.min);
    }
  }
}

void print_tables(const options& opt) {
  int failures = 0;
  const auto t0 = std::chrono::steady_clock::now();
  response_report();

  header("Level (30 dB SNR)", "level");
  for (int level = -45; level <= 0; level += 5) {
    condition c;
    c.dbm0 = level;
    row(opt, std::to_string(level) + " dBm0", c, "100 %", &failures);
  }
  {
    condition c;
    c.dbm0 = 3.0;
    row(opt, "+3 dBm0", c, "100 %", &failures);
  }

  header("Hard-clipped bursts (generated above full scale, clipped to 16 bits), 30 dB SNR", "overdrive");
  // The overdrive is counted from 3.14 dBm0, the level of a full-scale sine: 6 dB means a burst
  // generated at 9.14 dBm0. From 10 dB up, the share required falls from 99 % to 90 %.
  for (double od : cd::kOverdrives) {
    condition c;
    c.dbm0 = 3.14 + od;
    char label[32];
    std::snprintf(label, sizeof label, "%g dB", od);
    row(opt, label, c, od >= 10.0 ? ">= 90 %" : ">= 99 %", &failures, od >= 10.0 ? 90.0 : 99.0);
  }

  // How far below -45 dBm0 every message still arrives.
  std::printf("\nBelow -45 dBm0 (30 dB SNR), first level with a loss:");
  // Goes down in steps of 1 dB and stops at the first level where a message is lost. This line
  // only reports and adds nothing to failures.
  for (const auto st : kStandards) {
    int level = -46;
    outcome o;
    for (; level >= -80; --level) {
      condition c;
      c.standard = st;
      c.dbm0 = level;
      o = run_condition(c, opt.messages, "low" + std::to_string(level) + name_of(st), opt.threads);
      if (o.received < o.messages) break;
    }
    std::printf(" %s %d dBm0 (%s);", name_of(st), level, pct(o).c_str());
  }
  std::printf("\n");

  header("SNR at -20 dBm0 (white noise 0-4 kHz)", "SNR");
  // A minimum of 0 makes a row report only, since a percentage cannot be below it; the pointer to
  // failures can then be passed for every row alike.
  const struct {
    double snr;
    const char* target;
    double min;
  } snrs[] = {{10, "100 %", 100}, {9, ">= 98.5 %", 98.5}, {8, ">= 95 %", 95}, {7, "report", 0}, {6, "report", 0}};
  for (const auto& s : snrs) {
    condition c;
    c.snr_db = s.snr;
    row(opt, std::to_string(static_cast<int>(s.snr)) + " dB", c, s.target, &failures, s.min);
  }

  header("Tone offset x twist (mark minus space level), -20 dBm0, 20 dB SNR", "tones, twist");
  for (double off : {-2.0, 0.0, 2.0}) {
    for (double twist : {-10.0, 0.0, 10.0}) {
      condition c;
      c.snr_db = 20.0;
      c.freq_offset_pct = off;
      c.twist_db = twist;
      char label[48];
      std::snprintf(label, sizeof label, "%+g %%, %+g dB", off, twist);
      row(opt, label, c, ">= 98 %", &failures, 98);
    }
  }

  outside_tables(opt, &failures);

  header("Bit rate error, -20 dBm0, 20 dB SNR", "bit rate");
  for (double r : {-1.0, 1.0}) {
    condition c;
    c.snr_db = 20.0;
    c.rate_error_pct = r;
    row(opt, (r > 0 ? "+1 %" : "-1 %"), c, "100 %", &failures);
  }
  {
    // Seven samples a bit at 8000 Hz, as minimodem writes its bursts.
    condition c;
    c.snr_db = 20.0;
    // 8000 / 7 is 1142.86 bits a second, and divided by 1200 that is 0.9524, hence -4.76 %. The
    // label below repeats the figure as text.
    c.rate_error_pct = 100.0 * (8000.0 / 7.0 / 1200.0 - 1.0);
    row(opt, "-4.76 % (7 samples a bit)", c, "report");
  }
  minimodem_report();
  dc_offset_report(opt);

  std::printf("\n### Junk after a message (30 dB SNR, 500 ms of line noise after the burst)\n\n");
  std::printf("| level | standard | received | junk bytes mean / max | ran to 300 | not ended | mean abs dc_offset |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (double level : {-10.0, 0.0, 3.0}) {
    for (const auto st : kStandards) {
      condition c;
      c.standard = st;
      c.dbm0 = level;
      c.trail_ms = 500.0;
      const outcome o = run_condition(c, opt.messages, "junk" + std::to_string(level) + name_of(st), opt.threads);
      // Received messages are the divisor, as the junk and offset totals leave out the lost ones;
      // at least 1, so that a row with none prints 0 instead of dividing by zero.
      const double rx = std::max(1, o.received);
      std::printf("| %+g dBm0 | %s | %s | %.1f / %d | %d | %d | %.0f |\n", level, name_of(st), pct(o).c_str(),
                  static_cast<double>(o.junk_total) / rx, o.junk_max, o.to_limit, o.unended,
                  static_cast<double>(o.dc_abs_total) / rx);
      if (o.received < o.messages) ++failures;
    }
  }

  std::printf("\n### No FSK: carrier notices\n\n| signal | duration | preambles found | carrier notices | per hour | bytes |\n"
              "|---|---|---|---|---|---|\n");
  // The rate per hour divides by r.seconds, so the duration must be filled in before the call.
  // run_no_fsk does that itself; the DTMF caller-ID block sets it by hand.
  auto alarm_row = [&](const std::string& what, const false_alarms& r) {
    std::printf("| %s | %.1f min | %ld | %ld | %.1f | %ld |\n", what.c_str(), r.seconds / 60.0, r.preambles, r.carriers,
                r.carriers * 3600.0 / r.seconds, r.bytes);
    std::fflush(stdout);
  };
  // Carrier notices on signals that should give none at all: white noise, speech-like sound and
  // both DTMF kinds. The tone sums are left out; one of them has a limit of its own and the other
  // is only reported.
  long silent_alarms = 0;
  for (double level : {-60.0, -45.0, -30.0, -15.0, 0.0}) {
    // Each level gets a fifth of the noise time. The 100 added to the level in the salt keeps the
    // value positive before it becomes unsigned, as converting a negative double would be
    // undefined: -60 gives 40, 0 gives 100, so every level has its own noise.
    const auto r = run_no_fsk(opt, opt.noise_minutes * 60.0 / 5.0, 30.0,
                              [level](std::size_t n, uint64_t seed) { return synth::white_noise(n, level, seed); },
                              text_seed("white") + static_cast<uint64_t>(level + 100));
    char what[48];
    std::snprintf(what, sizeof what, "white noise %+g dBm0", level);
    alarm_row(what, r);
    silent_alarms += r.carriers;
  }
  {
    const auto r = run_no_fsk(opt, opt.noise_minutes * 60.0, 30.0, cq::speech_like, text_seed("speech"));
    alarm_row("speech-like sound", r);
    silent_alarms += r.carriers;
  }
  {
    const auto r = run_no_fsk(opt, opt.tone_hours * 3600.0, 60.0,
                              [](std::size_t n, uint64_t seed) { return cq::tone_sums(n, seed); }, text_seed("tones"));
    alarm_row("sums of 2-3 tones, 900-2500 Hz", r);
    // Sums of tones can resemble the two FSK tones, so here a rate is tested instead of a bare
    // count: 20 notices an hour or more is a failure. In a run of 2 hours that is 40 notices.
    if (r.carriers * 3600.0 / r.seconds >= 20.0) ++failures;
  }
  {
    const auto r = run_no_fsk(opt, opt.tone_hours * 3600.0, 60.0,
                              [](std::size_t n, uint64_t seed) { return cq::tone_sums(n, seed, 300.0, 3400.0); },
                              text_seed("voice band tones"));
    alarm_row("sums of 2-3 tones, 300-3400 Hz", r);
  }
  {
    // One chunk is one minute of 480000 samples, so the time is rounded to whole minutes, with at
    // least one.
    const int minutes = std::max(1, static_cast<int>(std::lround(opt.dtmf_minutes)));
    const auto r = run_no_fsk_pcm(opt, minutes, 60.0, [](int k) {
      return cd::dtmf_on_hook(480000, mix_seed(text_seed("dtmf on hook"), static_cast<uint64_t>(k)));
    });
    alarm_row("DTMF keys on hook, random", r);
    silent_alarms += r.carriers;
  }
  {
    // The calls differ in length, so the duration is known only once they are made. The generator
    // adds up the samples from several workers at once, which is why the sum is atomic; 0.0 is
    // passed as the chunk length and r.seconds is set after the run.
    std::atomic<long> samples{0};
    auto r = run_no_fsk_pcm(opt, opt.dtmf_calls, 0.0, [&](int k) {
      auto pcm = cd::dtmf_caller_id(mix_seed(text_seed("dtmf caller id"), static_cast<uint64_t>(k)));
      samples += static_cast<long>(pcm.size());
      return pcm;
    });
    r.seconds = static_cast<double>(samples.load()) / synth::kSampleRate;
    char what[64];
    std::snprintf(what, sizeof what, "DTMF caller ID, %d calls", opt.dtmf_calls);
    alarm_row(what, r);
    silent_alarms += r.carriers;
  }
  // However many notices there were, they count as a single failed condition.
  if (silent_alarms) ++failures;

  after_burst_report(opt);
  framing_report(opt);

  headroom_report();

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("\n%d condition(s) below target; %d messages per condition; %.0f s.\n", failures, opt.messages, secs);
}

void usage() {
  std::puts(
      "cid_quality [--quick] [--messages N] [--threads N] [--noise-minutes M] [--tone-hours H]\n"
      "            [--dtmf-minutes M] [--dtmf-calls N] [--after-messages N] [--outside]\n"
      "  Measures the caller-ID receiver over synthesised calls and prints markdown tables.\n"
      "  --quick: 100 messages per condition, 2 minutes per no-FSK signal, 0.2 h of tone sums,\n"
      "  10 minutes of DTMF keys, 200 DTMF caller-ID calls, 20 messages per after-burst condition.\n"
      "  --outside: only the tables of signals made outside the project.");
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. With no argument left the program ends with status 2. atof gives 0 for text that is
    // no number, which the counts below raise to 1.
    auto value = [&]() -> double {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return std::atof(argv[++i]);
    };
    // Options take effect from left to right, and this one overwrites several values. With --quick
    // --messages 500 the run uses 500 messages, with --messages 500 --quick it uses 100.
    if (a == "--quick") {
      opt.messages = 100;
      opt.noise_minutes = 2.0;
      opt.tone_hours = 0.2;
      opt.dtmf_minutes = 10.0;
      opt.dtmf_calls = 200;
      opt.after_messages = 20;
    } else if (a == "--messages") {
      opt.messages = std::max(1, static_cast<int>(value()));
    } else if (a == "--threads") {
      opt.threads = std::max(1u, static_cast<unsigned>(value()));
    } else if (a == "--noise-minutes") {
      opt.noise_minutes = value();
    } else if (a == "--tone-hours") {
      opt.tone_hours = value();
    } else if (a == "--dtmf-minutes") {
      opt.dtmf_minutes = value();
    } else if (a == "--dtmf-calls") {
      opt.dtmf_calls = std::max(1, static_cast<int>(value()));
    } else if (a == "--outside") {
      opt.outside_only = true;
    } else if (a == "--after-messages") {
      opt.after_messages = std::max(1, static_cast<int>(value()));
    } else {
      usage();
      // The usage text is printed in both cases; only a request for help ends with status 0, while
      // an unknown option gives 2.
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  std::printf("## Caller-ID receiver quality\n\n");
  std::printf("Committed coefficient sets (tools/cid_design); messages alternate MDMF (date, 10-digit number,\n"
              "15-character name) and SDMF, with 180 and 80 mark bits; random content, start phase and lead.\n");
  if (opt.outside_only) {
    int failures = 0;
    outside_tables(opt, &failures);
    std::printf("\n%d condition(s) below target; %d messages per condition.\n", failures, opt.messages);
  } else {
    print_tables(opt);
  }
  // The status is 0 even with conditions below target. The count of failures appears only in the
  // last printed line, so a script has to read it there.
  return 0;
}
