// Differential fuzz target of the block paths: one input, decoded into a
// script of record blocks and line events, goes to a tool on the reference
// kernel set (every stage on its plain per-sample code) and to one tool on
// each other set this build and CPU offer. Every set must give the reference's
// bits: the levelled blocks, every sink call in order with its argument and
// the values the tools return (agc_disabled answers, exceptions out of
// handle_line_event). Alongside, bare caller-ID decoders run the same samples
// per sample on the reference and through decode_run on each set, comparing
// the notices the sink never sees (low-pass mark with its offset, carrier with
// its run, resets) with the sample each came at, and where messages end.
// The first difference aborts with the set's name and the step.
//
// Script: one opcode byte, then its operands (missing bytes read as 0).
//   0    line event: b < 224 gives code b % 9, otherwise a 32-bit code
//   1    one block of raw input bytes (its own size selector)
//   2    FSK burst: standard and clipping mode, level, block count, then
//        three bytes of bits (least significant first) per block
//   3    DTMF key: key, level, block count
//   4    quiet stretch about the caller-ID level window's threshold, or a
//        -32768 / +32767 run: mode, level, block count
//   5    sink: throw at its Nth call (once or from then on), AGC answer
//   6    block size selector for the blocks that follow
//   7    noise: seed, level, block count
#include "src/dsp/cid_decoder.h"
#include "src/dsp/kernels/kernel_table.h"
#include "src/tool/vaxo_toolbox.h"
#include "fuzz/fuzz_script.h"
#include "fuzz/tool_environment.h"
#include "tessic_vtool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace tessic;

constexpr double kTwoPi = 6.283185307179586;

using fuzzing::script;

struct sink_failure {};

// One entry per sink call or returned value: kind in the high bits, argument below.
enum entry : uint64_t {
  agc_query = 1ull << 40,
  key = 2ull << 40,
  carrier = 3ull << 40,
  cid_byte = 4ull << 40,
  event_threw = 5ull << 40,
  lowpass_mark = 6ull << 40,
  found_carrier = 7ull << 40,
  cid_data = 8ull << 40,
  cid_reset = 9ull << 40,
  message_end = 10ull << 40,
};

class recording_sink final : public IVaxoToolSink {
 public:
  std::vector<uint64_t> trace;
  uint32_t throw_at = 0;  // 1-based call number; 0: never
  bool throw_after = false;
  int32_t agc_answer = 0;

  int32_t agc_disabled() override {
    visit(agc_query);
    return agc_answer;
  }
  void reserved1() override { std::abort(); }
  void reserved2() override { std::abort(); }
  void on_dtmf_key(uint32_t code) override { visit(key | code); }
  void on_cid_carrier() override { visit(carrier); }
  void on_cid_byte(uint32_t value) override { visit(cid_byte | value); }
  void reserved6() override { std::abort(); }

 private:
  void visit(uint64_t e) {
    trace.push_back(e);
    const auto n = static_cast<uint32_t>(trace.size());
    if (throw_at != 0 && (n == throw_at || (throw_after && n > throw_at))) throw sink_failure{};
  }
};

// A bare caller-ID decoder recording its notices with the sample they came at.
class recording_decoder final : public cid_decoder {
 public:
  std::vector<uint64_t> trace;
  std::vector<int64_t> at;  // sample index of each trace entry; -1 until known
  int64_t now = -1;

  void OnCidData(uint8_t ch) override { put(cid_data | ch); }
  void OnLowPassMark(int16_t dc) override { put(lowpass_mark | static_cast<uint16_t>(dc)); }
  void OnFoundCarrier(int32_t mark_bits) override { put(found_carrier | static_cast<uint32_t>(mark_bits)); }
  void OnCidReset() override { put(cid_reset); }
  void put(uint64_t e) {
    trace.push_back(e);
    at.push_back(now);
  }
};

[[noreturn]] void differ(const char* set, const char* what, long step) {
  std::fprintf(stderr, "block paths differ: kernel set %s, %s, at script step %ld\n", set, what, step);
  std::abort();
}

// Byte counts worth trying: empty, odd, short, whole, one sample over, long.
uint32_t block_size(script& in) {
  const uint8_t sel = in.u8();
  switch (sel % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2u * (in.u8() % 160u) + 1u;
    case 3: return 2u * (1u + in.u8() % 159u);
    case 4:
    case 5: return 320;
    case 6: return 321u + in.u8() % 2u;
    default: return 322u + in.u16() % 1600u;
  }
}

int16_t clip(double v) { return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v)))); }

struct lane {
  const kernel_table* kernels;
  recording_sink sink;
  IVaxoTool* tool = nullptr;
  std::unique_ptr<recording_decoder> dec;
  bool dec_ended = false;
};

class harness {
 public:
  harness() {
    for (const kernel_set s : {kernel_set::reference, kernel_set::sse2, kernel_set::avx2, kernel_set::avx512}) {
      const kernel_table* k = kernels_for(s);
      if (k == nullptr) continue;
      lanes_.push_back(std::make_unique<lane>());
      lane& l = *lanes_.back();
      l.kernels = k;
      l.tool = create_tool_on(&l.sink, *k);
      l.dec = std::make_unique<recording_decoder>();
      l.dec->demod_hook = false;
      l.dec->reset();
    }
  }
  ~harness() {
    for (auto& l : lanes_) l->tool->release();
  }

  void set_sink(uint32_t throw_at, bool after, int32_t answer) {
    for (auto& l : lanes_) {
      // Counted from the calls made so far, so each sink throws at the same call.
      l->sink.throw_at = throw_at == 0 ? 0 : static_cast<uint32_t>(l->sink.trace.size()) + throw_at;
      l->sink.throw_after = after;
      l->sink.agc_answer = answer;
    }
  }

  void event(uint32_t code) {
    for (auto& l : lanes_) {
      try {
        l->tool->handle_line_event(code);
      } catch (const sink_failure&) {
        l->sink.trace.push_back(event_threw);
      }
      recording_decoder& d = *l->dec;
      d.now = static_cast<int64_t>(samples_);
      switch (code) {
        case TESSIC_EVENT_PLUG_IN: d.on_plug_in(); break;
        case TESSIC_EVENT_LINE_RESET: d.on_line_reset(); break;
        case TESSIC_EVENT_RINGING: d.on_line_ringing(); break;
        case TESSIC_EVENT_HOOK_OFF: d.on_line_hook_off(); break;
        case TESSIC_EVENT_RING_CANCEL: d.on_ring_cancel(); break;
        default: break;
      }
      d.now = -1;
    }
    compare();
  }

  // One record block of `bytes` bytes whose samples are pcm (zero beyond).
  void block(const std::vector<int16_t>& pcm, uint32_t bytes) {
    std::vector<uint8_t> raw(bytes, 0);
    const std::size_t k = std::min<std::size_t>(bytes & ~1u, pcm.size() * 2);
    if (k > 0) std::memcpy(raw.data(), pcm.data(), k);
    block_bytes(raw);
  }

  void block_bytes(const std::vector<uint8_t>& raw) {
    const auto bytes = static_cast<uint32_t>(raw.size());
    outputs_.assign(lanes_.size(), {});
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      // Exactly byte_count bytes on the heap, so any access beyond is caught.
      auto* heap = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
      if (bytes > 0) std::memcpy(heap, raw.data(), bytes);
      lanes_[i]->tool->handle_record_wave(reinterpret_cast<int16_t*>(heap), bytes);
      outputs_[i].assign(heap, heap + bytes);
      std::free(heap);
    }
    std::vector<int16_t> x(bytes / 2);
    if (!x.empty()) std::memcpy(x.data(), raw.data(), x.size() * 2);
    decode(x);
    for (std::size_t i = 1; i < lanes_.size(); ++i)
      if (outputs_[i] != outputs_[0]) differ(name(i), "levelled block", step);
    compare();
  }

  const lane& reference() const { return *lanes_[0]; }
  std::string sets() const {
    std::string s;
    for (std::size_t i = 1; i < lanes_.size(); ++i) s += std::string(i > 1 ? " " : "") + name(i);
    return s;
  }
  long step = 0;

 private:
  static constexpr std::size_t kRun = static_cast<std::size_t>(TESSIC_BLOCK_SAMPLES);

  void decode(const std::vector<int16_t>& x) {
    const int64_t base = static_cast<int64_t>(samples_);
    {
      recording_decoder& d = *lanes_[0]->dec;
      for (std::size_t k = 0; k < x.size(); ++k) {
        d.now = base + static_cast<int64_t>(k);
        if (d.decode_sample(x[k])) {
          d.put(message_end);
          d.reset();
        }
      }
      d.now = -1;
    }
    for (std::size_t i = 1; i < lanes_.size(); ++i) {
      recording_decoder& d = *lanes_[i]->dec;
      std::size_t k = 0;
      while (k < x.size()) {
        const std::size_t mark = d.trace.size();
        bool ended = false;
        const std::size_t took = d.decode_run(x.data() + k, std::min(kRun, x.size() - k), ended, *lanes_[i]->kernels);
        if (took == 0 || took > std::min(kRun, x.size() - k)) differ(name(i), "decode_run's sample count", step);
        // A run stops after the sample that reached a notice, so all of
        // them came at its last sample.
        const int64_t last = base + static_cast<int64_t>(k + took - 1);
        for (std::size_t e = mark; e < d.at.size(); ++e) d.at[e] = last;
        k += took;
        if (ended) {
          d.now = last;
          d.put(message_end);
          d.reset();
          d.now = -1;
        }
      }
    }
    samples_ += x.size();
  }

  void compare() {
    const lane& r = *lanes_[0];
    for (std::size_t i = 1; i < lanes_.size(); ++i) {
      const lane& l = *lanes_[i];
      if (l.sink.trace != r.sink.trace) differ(name(i), "sink calls", step);
      if (l.dec->trace != r.dec->trace) differ(name(i), "decoder notices", step);
      if (l.dec->at != r.dec->at) differ(name(i), "samples of the decoder notices", step);
    }
  }

  const char* name(std::size_t i) const { return kernel_set_name(lanes_[i]->kernels->set); }

  std::vector<std::unique_ptr<lane>> lanes_;
  std::vector<std::vector<uint8_t>> outputs_;
  uint64_t samples_ = 0;
};

// Sample generators with their phase carried from block to block.
struct generators {
  double fsk_phase = 0.0;
  uint64_t dtmf_t = 0;
  uint32_t noise = 1;
};

void run_blocks(harness& h, script& in, uint32_t bytes, int blocks, generators& g, uint8_t kind, uint8_t mode,
                uint8_t level) {
  const std::size_t n = std::max<std::size_t>(1, bytes / 2);
  std::vector<int16_t> pcm(n);
  for (int b = 0; b < blocks; ++b) {
    switch (kind) {
      case 2: {
        // 1200 bit/s, 20/3 samples a bit; the level goes past full scale,
        // clipped at +-32767 or, in mode bit 1, with -32768 for the low side.
        const bool v23 = (mode & 1) != 0;
        const double mark = v23 ? 1300.0 : 1200.0, space = v23 ? 2100.0 : 2200.0;
        const double amp = 40.0 * level + 20.0 * (level >> 4) * level;
        uint8_t word[3];
        in.bytes(word, 3);
        const uint32_t bits = word[0] | (word[1] << 8) | (static_cast<uint32_t>(word[2]) << 16);
        for (std::size_t i = 0; i < n; ++i) {
          const bool one = ((bits >> (3 * i / 20 % 24)) & 1u) != 0;
          g.fsk_phase = std::fmod(g.fsk_phase + kTwoPi * (one ? mark : space) / 8000.0, kTwoPi);
          const double v = amp * std::sin(g.fsk_phase);
          pcm[i] = (mode & 2) != 0 && v <= -32767.0 ? int16_t{-32768} : clip(v);
        }
        break;
      }
      case 3: {
        static const double rows[4] = {697, 770, 852, 941}, cols[4] = {1209, 1336, 1477, 1633};
        const double amp = 30.0 + 60.0 * level;
        for (std::size_t i = 0; i < n; ++i, ++g.dtmf_t) {
          const double t = static_cast<double>(g.dtmf_t) / 8000.0;
          pcm[i] = clip(amp * (std::sin(kTwoPi * rows[mode & 3] * t) + std::sin(kTwoPi * cols[(mode >> 2) & 3] * t)));
        }
        break;
      }
      case 4: {
        if ((mode & 3) == 3) {
          // Full-scale runs: -32768 alone or swinging against +32767.
          for (std::size_t i = 0; i < n; ++i)
            pcm[i] = (mode & 4) != 0 && (i / (1 + level % 8)) % 2 ? int16_t{32767} : int16_t{-32768};
        } else {
          // Magnitudes about 20 (seven of them summed against 140), with
          // sign changes and a step of +-1 so the sum crosses the threshold.
          const int base = 16 + (level & 7);
          for (std::size_t i = 0; i < n; ++i) {
            g.noise = g.noise * 1103515245u + 12345u;
            const int jitter = static_cast<int>((g.noise >> 16) % 3) - 1;
            const int sign = (mode & 1) != 0 ? ((i % (2 + (level >> 4))) != 0 ? 1 : -1) : 1;
            pcm[i] = static_cast<int16_t>(sign * (base + jitter) + ((mode & 2) != 0 ? level - 128 : 0));
          }
        }
        break;
      }
      default: {
        const int amp = 1 << (level % 16);
        for (std::size_t i = 0; i < n; ++i) {
          g.noise = g.noise * 1103515245u + 12345u;
          pcm[i] = clip(static_cast<double>(static_cast<int32_t>(g.noise >> 16) % (2 * amp + 1) - amp));
        }
        break;
      }
    }
    h.block(pcm, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessic::fuzzing::prepare_tool_environment("fuzz-block-paths");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  script in(data, size);
  harness h;
  generators g;
  uint32_t bytes = 320;
  long blocks_run = 0;
  while (!in.done() && h.step < 1000 && blocks_run < 600) {
    ++h.step;
    const uint8_t op = in.u8();
    switch (op % 8) {
      case 0: {
        const uint8_t b = in.u8();
        h.event(b < 224 ? b % 9u : in.u32());
        break;
      }
      case 1: {
        std::vector<uint8_t> raw(block_size(in), 0);
        in.bytes(raw.data(), raw.size());
        h.block_bytes(raw);
        ++blocks_run;
        break;
      }
      case 5: {
        const uint8_t n = in.u8();
        const uint8_t a = in.u8();
        h.set_sink(n & 63, (n & 64) != 0, a % 3 == 0 ? 1 : 0);
        break;
      }
      case 6: bytes = block_size(in); break;
      default: {
        const uint8_t mode = in.u8();
        const uint8_t level = in.u8();
        const int count = 1 + in.u8() % 32;
        run_blocks(h, in, bytes, count, g, static_cast<uint8_t>(op % 8 == 7 ? 7 : op % 8), mode, level);
        blocks_run += count;
        break;
      }
    }
  }
  if (std::getenv("TESSIC_FUZZ_VERBOSE") != nullptr) {
    const auto& t = h.reference().sink.trace;
    const auto count = [&](uint64_t kind) {
      return std::count_if(t.begin(), t.end(), [&](uint64_t e) { return (e & ~((1ull << 40) - 1)) == kind; });
    };
    std::fprintf(stderr, "against the reference: %s\n", h.sets().c_str());
    std::fprintf(stderr, "%ld steps; sink: %ld bytes, %ld carriers, %ld keys; decoder notices: %zu\n", h.step,
                 static_cast<long>(count(cid_byte)), static_cast<long>(count(carrier)), static_cast<long>(count(key)),
                 h.reference().dec->trace.size());
  }
  return 0;
}
