// Quality of the caller-ID receiver (tessic::cid_decoder with the committed
// coefficient sets) over synthesised calls, Bell 202 and V.23 alike:
// messages received byte-exact per level, SNR, tone offset x twist and bit
// rate; junk after loud messages; false carrier notices on noise, speech-like
// sound and sums of tones; and the filters' accumulator headroom.
//
//   cid_quality            full run (1000 messages per condition; minutes)
//   cid_quality --quick    100 messages per condition, shorter no-FSK runs
//   options: --messages N  --threads N  --noise-minutes M  --tone-hours H
//
// A message counts as received only when every byte from the type byte
// through the checksum arrives in order as the first bytes after the carrier
// notice; bytes after the checksum are ignored (the host reads the length).
#include "bench/cid_quality_signals.h"
#include "host/synth/cid_message.h"
#include "host/synth/fsk_modulator.h"
#include "host/synth/signal.h"
#include "src/dsp/cid_decoder.h"
#include "tools/cid_design/design.h"
#include "tools/cid_design/headroom.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessic::cid_decoder;
namespace synth = tessic::synth;
namespace cq = tessic::cid_quality;
namespace cd = tessic::cid_design;

struct options {
  int messages = 1000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  double noise_minutes = 12.0;  // per no-FSK signal kind
  double tone_hours = 2.0;
};

// Runs fn(0..count-1) on the worker threads.
void parallel_for(unsigned threads, int count, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) fn(i);
    });
  for (auto& th : pool) th.join();
}

uint64_t mix_seed(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t text_seed(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

class receiver : public cid_decoder {
 public:
  receiver() { reset(); }
  void OnCidData(uint8_t ch) override { bytes.push_back(ch); }
  void OnFoundCarrier(int32_t) override { ++carriers; }
  void OnLowPassMark(int16_t dc) override { last_dc = dc, ++preambles; }
  std::vector<uint8_t> bytes;
  int carriers = 0;
  int preambles = 0;
  int16_t last_dc = 0;
};

// ------------------------------------------------------------ messages

struct condition {
  synth::fsk_standard standard = synth::fsk_standard::bell202;
  double dbm0 = -20.0;
  double snr_db = 30.0;
  double freq_offset_pct = 0.0;
  double twist_db = 0.0;
  double rate_error_pct = 0.0;
  double trail_ms = 80.0;
};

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

std::vector<uint8_t> random_message(synth::noise_source& rng, bool sdmf) {
  auto digit = [&] { return static_cast<char>('0' + static_cast<int>(rng.uniform() * 10)); };
  char date[32];
  std::snprintf(date, sizeof date, "%02d%02d%02d%02d", 1 + static_cast<int>(rng.uniform() * 12),
                1 + static_cast<int>(rng.uniform() * 28), static_cast<int>(rng.uniform() * 24),
                static_cast<int>(rng.uniform() * 60));
  std::string number;
  for (int k = 0; k < 10; ++k) number.push_back(digit());
  if (sdmf) return synth::sdmf_message(date, number);
  static constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ .,'-&";
  std::string name;
  for (int k = 0; k < 15; ++k) name.push_back(kNameChars[static_cast<int>(rng.uniform() * (sizeof kNameChars - 1))]);
  return synth::mdmf_message().date_time(date).number(number).name(name).bytes();
}

// Message i of a condition: MDMF or SDMF, 180 or 80 mark bits in turn.
void run_message(const condition& c, uint64_t seed, int i, outcome& out) {
  synth::noise_source rng(seed);
  const bool sdmf = (i & 2) != 0;
  const auto msg = random_message(rng, sdmf);
  synth::cid_framing framing;
  framing.mark_bits = (i & 1) ? 80 : 180;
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
  fp.seed = mix_seed(seed, 1);
  const auto pcm = synth::to_pcm(synth::fsk_caller_id(msg, framing, fp));

  receiver d;
  std::vector<uint8_t> first;
  bool ended = false;
  for (const int16_t x : pcm) {
    if (d.decode_sample(x)) {
      if (!ended) {
        first = d.bytes;
        ended = true;
      }
      d.reset();
    }
  }
  if (!ended) first = d.bytes;

  ++out.messages;
  const bool ok = first.size() >= msg.size() && std::equal(msg.begin(), msg.end(), first.begin());
  if (!ok) return;
  ++out.received;
  const int junk = static_cast<int>(first.size() - msg.size());
  out.junk_total += junk;
  out.junk_max = std::max(out.junk_max, junk);
  if (first.size() >= 300) ++out.to_limit;
  if (!ended) ++out.unended;
  out.dc_abs_total += std::abs(d.last_dc);
}

outcome run_condition(const condition& c, int n, const std::string& tag, unsigned threads) {
  const uint64_t base = text_seed(tag);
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
    std::string tag = label;
    tag.append(name_of(st));
    const outcome o = run_condition(c, opt.messages, tag, opt.threads);
    line.append(" ").append(pct(o)).append(" |");
    if (failures && o.percent() < min_pct) ++*failures;
  }
  std::printf("%s %s |\n", line.c_str(), target.c_str());
  std::fflush(stdout);
}

void header(const char* title, const char* first_col) {
  std::printf("\n### %s\n\n| %s | Bell 202 | V.23 | target |\n|---|---|---|---|\n", title, first_col);
}

// ------------------------------------------------------------ no FSK

struct false_alarms {
  double seconds = 0.0;
  long preambles = 0;
  long carriers = 0;
  long bytes = 0;
};

// Feeds chunks of a signal through fresh decoders (reset after every true),
// counting carrier notices.
false_alarms run_no_fsk(const options& opt, double seconds, double chunk_s,
                        const std::function<synth::signal(std::size_t, uint64_t)>& make, uint64_t salt) {
  const int chunks = std::max(1, static_cast<int>(std::ceil(seconds / chunk_s)));
  const auto n = static_cast<std::size_t>(chunk_s * synth::kSampleRate);
  std::vector<long> carriers(static_cast<std::size_t>(chunks)), bytes(static_cast<std::size_t>(chunks)),
      preambles(static_cast<std::size_t>(chunks));
  parallel_for(opt.threads, chunks, [&](int k) {
    const auto pcm = synth::to_pcm(make(n, mix_seed(salt, static_cast<uint64_t>(k))));
    receiver d;
    for (const int16_t x : pcm)
      if (d.decode_sample(x)) d.reset();
    carriers[static_cast<std::size_t>(k)] = d.carriers;
    preambles[static_cast<std::size_t>(k)] = d.preambles;
    bytes[static_cast<std::size_t>(k)] = static_cast<long>(d.bytes.size());
  });
  false_alarms r;
  r.seconds = chunks * chunk_s;
  for (int k = 0; k < chunks; ++k) {
    r.carriers += carriers[static_cast<std::size_t>(k)];
    r.preambles += preambles[static_cast<std::size_t>(k)];
    r.bytes += bytes[static_cast<std::size_t>(k)];
  }
  return r;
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
    if (p.input > sines.input) worst_hz[0] = hz;
    if (p.disc > sines.disc) worst_hz[1] = hz;
    if (p.lowpass > sines.lowpass) worst_hz[2] = hz;
    sines.merge(p);
  }
  print("full-scale sines 100-3975 Hz (step 25)", sines);
  std::printf("\nLargest at: filter_input %d Hz, section %d Hz, filter_lowpass %d Hz.\n\n", worst_hz[0],
              worst_hz[1], worst_hz[2]);
  std::printf("| input | filter_input | section | product | filter_lowpass | wrapped |\n|---|---|---|---|---|---|\n");
  synth::noise_source rng(77);
  for (const auto st : kStandards) {
    for (double twist : {-6.0, 0.0, 6.0}) {
      cd::accumulator_peaks all;
      for (int k = 0; k < 8; ++k) {
        const auto msg = random_message(rng, k & 1);
        synth::fsk_params fp;
        fp.standard = st;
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
}

// The committed tables' responses at the four tones, and the demodulated
// level that the real decoder gives for a steady tone.
double steady_level(double hz, double dbm0) {
  class recorder : public cid_decoder {
   public:
    void OnDemodSample(int16_t y) override { sum += y, ++n; }
    double sum = 0.0;
    int n = 0;
  } d;
  d.reset();
  const auto pcm = synth::to_pcm(synth::tone(hz, dbm0, 1200, 0.4));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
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
    const auto lp = cd::fir_response(d.lowpass_coefs, cd::kLowpassTaps, std::fmod(2.0 * f, synth::kSampleRate));
    std::printf("| %.0f Hz | %.4f | %.1f deg | %.4f | %.1f deg | %.4f | %.0f | %.0f | %.0f |\n", f, std::abs(bp),
                std::arg(bp) * deg, std::abs(h), std::arg(h) * deg, std::abs(lp), steady_level(f, -30.0),
                steady_level(f, -10.0), steady_level(f, 3.0));
  }
  std::printf("\nLow-pass DC gain %.4f; slicing level before the estimate: 8; low-level test: 7 magnitudes < 140.\n",
              std::real(cd::fir_response(d.lowpass_coefs, cd::kLowpassTaps, 0.0)));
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

  // How far below -45 dBm0 every message still arrives.
  std::printf("\nBelow -45 dBm0 (30 dB SNR), first level with a loss:");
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
  const struct {
    double snr;
    const char* target;
    double min;
  } snrs[] = {{10, "100 %", 100}, {9, ">= 99 %", 99}, {8, ">= 97 %", 97}, {7, "report", 0}, {6, "report", 0}};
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

  header("Bit rate error, -20 dBm0, 20 dB SNR", "bit rate");
  for (double r : {-1.0, 1.0}) {
    condition c;
    c.snr_db = 20.0;
    c.rate_error_pct = r;
    row(opt, (r > 0 ? "+1 %" : "-1 %"), c, "100 %", &failures);
  }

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
      const double rx = std::max(1, o.received);
      std::printf("| %+g dBm0 | %s | %s | %.1f / %d | %d | %d | %.0f |\n", level, name_of(st), pct(o).c_str(),
                  static_cast<double>(o.junk_total) / rx, o.junk_max, o.to_limit, o.unended,
                  static_cast<double>(o.dc_abs_total) / rx);
      if (o.received < o.messages) ++failures;
    }
  }

  std::printf("\n### No FSK: carrier notices\n\n| signal | duration | preambles found | carrier notices | per hour | bytes |\n"
              "|---|---|---|---|---|---|\n");
  auto alarm_row = [&](const std::string& what, const false_alarms& r) {
    std::printf("| %s | %.1f min | %ld | %ld | %.1f | %ld |\n", what.c_str(), r.seconds / 60.0, r.preambles, r.carriers,
                r.carriers * 3600.0 / r.seconds, r.bytes);
    std::fflush(stdout);
  };
  long silent_alarms = 0;
  for (double level : {-60.0, -45.0, -30.0, -15.0, 0.0}) {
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
    if (r.carriers * 3600.0 / r.seconds >= 20.0) ++failures;
  }
  {
    const auto r = run_no_fsk(opt, opt.tone_hours * 3600.0, 60.0,
                              [](std::size_t n, uint64_t seed) { return cq::tone_sums(n, seed, 300.0, 3400.0); },
                              text_seed("voice band tones"));
    alarm_row("sums of 2-3 tones, 300-3400 Hz", r);
  }
  if (silent_alarms) ++failures;

  headroom_report();

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("\n%d condition(s) below target; %d messages per condition; %.0f s.\n", failures, opt.messages, secs);
}

void usage() {
  std::puts(
      "cid_quality [--quick] [--messages N] [--threads N] [--noise-minutes M] [--tone-hours H]\n"
      "  Measures the caller-ID receiver over synthesised calls and prints markdown tables.\n"
      "  --quick: 100 messages per condition, 2 minutes per no-FSK signal, 0.2 h of tone sums.");
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> double {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return std::atof(argv[++i]);
    };
    if (a == "--quick") {
      opt.messages = 100;
      opt.noise_minutes = 2.0;
      opt.tone_hours = 0.2;
    } else if (a == "--messages") {
      opt.messages = std::max(1, static_cast<int>(value()));
    } else if (a == "--threads") {
      opt.threads = std::max(1u, static_cast<unsigned>(value()));
    } else if (a == "--noise-minutes") {
      opt.noise_minutes = value();
    } else if (a == "--tone-hours") {
      opt.tone_hours = value();
    } else {
      usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  std::printf("## Caller-ID receiver quality\n\n");
  std::printf("Committed coefficient sets (tools/cid_design); messages alternate MDMF (date, 10-digit number,\n"
              "15-character name) and SDMF, with 180 and 80 mark bits; random content, start phase and lead.\n");
  print_tables(opt);
  return 0;
}
