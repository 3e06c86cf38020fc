// Fuzz target of the tool through its public interface only: the input is a
// script of line events (any 32-bit code), record blocks of any content and
// byte count, reference-count pairs and sink behaviour (throwing from any of
// its four calls, re-entering the tool). The tool must never crash, read or
// write outside a block, throw from handle_record_wave, report values out of
// range or miscount its references. TESSIC_FUZZ_VERBOSE set in the
// environment prints what reached the sink for each input.
//
// Script: one opcode byte, then its operands (missing bytes read as 0).
//   0, 1  line event: byte b < 192 gives code b % 9, otherwise a 32-bit code
//   2..4  record block: size selector, content mode (raw bytes, constant,
//         FSK bits, DTMF key), content operands
//   5     add_ref n times, then release n times (counts checked)
//   6     sink mode: throw mask, AGC answer, re-entry call and action
//   7     handle_record_wave with a null pointer
#include "fuzz/fuzz_script.h"
#include "fuzz/tool_environment.h"
#include "tessic_vtool.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "tool check failed: %s\n", what);
  std::abort();
}

using tessic::fuzzing::script;

struct sink_failure {};  // what the throwing sink throws: not a std::exception on purpose

enum call { agc_call, dtmf_call, carrier_call, byte_call, no_call };

class fuzz_sink final : public IVaxoToolSink {
 public:
  IVaxoTool* tool = nullptr;
  uint8_t throw_mask = 0;    // bit per call
  int32_t agc_answer = 0;
  call reenter_on = no_call;
  uint8_t reenter_action = 0;
  uint32_t reenter_arg = 0;
  int depth = 0;
  int counts[4] = {};  // calls per kind, for TESSIC_FUZZ_VERBOSE

  int32_t agc_disabled() override {
    visit(agc_call);
    return agc_answer;
  }
  void reserved1() override { check(false, "reserved slot called"); }
  void reserved2() override { check(false, "reserved slot called"); }
  void on_dtmf_key(uint32_t code) override {
    check(code < 16, "key code in 0..15");
    visit(dtmf_call);
  }
  void on_cid_carrier() override { visit(carrier_call); }
  void on_cid_byte(uint32_t value) override {
    check(value < 256, "caller-ID byte in 0..255");
    visit(byte_call);
  }
  void reserved6() override { check(false, "reserved slot called"); }

 private:
  void visit(call c) {
    ++counts[c];
    if (c == reenter_on && depth < 2) {
      ++depth;
      reenter();
      --depth;
    }
    if (throw_mask & (1u << c)) throw sink_failure{};
  }

  void reenter() {
    switch (reenter_action % 3) {
      case 0:
        try {
          tool->handle_line_event(reenter_arg);
        } catch (const sink_failure&) {
        }
        break;
      case 1: {
        const std::size_t bytes = reenter_arg % 700;
        std::vector<uint8_t> block(bytes, static_cast<uint8_t>(reenter_arg >> 8));
        tool->handle_record_wave(reinterpret_cast<int16_t*>(block.data()), static_cast<uint32_t>(bytes));
        break;
      }
      default: {
        const int32_t before = tool->ref_count();
        check(tool->add_ref() == before + 1, "nested add_ref");
        check(tool->release() == before, "nested release");
        break;
      }
    }
  }
};

// Byte counts worth trying: empty, odd, short, whole, one sample over, long.
uint32_t block_size(script& in) {
  const uint8_t sel = in.u8();
  switch (sel % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2u * (in.u8() % 160u) + 1u;  // odd, up to 319
    case 3: return 2u * (1u + in.u8() % 159u);  // short whole samples
    case 4:
    case 5: return 320;
    case 6: return 321u + in.u8() % 2u;  // 321: 160 samples, 322: 161
    default: return 322u + in.u16() % 3800u;
  }
}

// Block content: raw input bytes, a constant, FSK bits at 1200 bit/s or a
// DTMF key, so that short inputs reach the decoders' deeper states.
void fill_block(script& in, std::vector<uint8_t>& raw) {
  const std::size_t n = raw.size() / 2;
  const uint8_t mode = in.u8();
  auto put = [&](std::size_t i, int v) {
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::max(-32768, std::min(32767, v))));
    raw[2 * i] = static_cast<uint8_t>(s);
    raw[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  };
  switch (mode % 4) {
    case 0: in.bytes(raw.data(), raw.size()); break;
    case 1: {
      const int v = static_cast<int16_t>(in.u16());
      for (std::size_t i = 0; i < n; ++i) put(i, v);
      break;
    }
    case 2: {
      // FSK at 1200 bit/s, Bell 202 or V.23 tones: 24 bits a block (20/3
      // samples each) from one 32-bit word, least significant first.
      const bool v23 = (mode & 4) != 0;
      const double mark = v23 ? 1300.0 : 1200.0, space = v23 ? 2100.0 : 2200.0;
      const double amp = 200.0 + 64.0 * in.u8();
      const uint32_t bits = in.u32();
      double phase = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double f = ((bits >> (3 * i / 20 % 32)) & 1u) ? mark : space;
        phase += 2.0 * 3.14159265358979 * f / 8000.0;
        put(i, static_cast<int>(amp * std::sin(phase)));
      }
      break;
    }
    default: {
      static const double rows[4] = {697, 770, 852, 941}, cols[4] = {1209, 1336, 1477, 1633};
      const uint8_t key = in.u8();
      const double amp = 100.0 + 48.0 * in.u8();
      for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        put(i, static_cast<int>(amp * (std::sin(2 * 3.14159265358979 * rows[key & 3] * t) +
                                       std::sin(2 * 3.14159265358979 * cols[(key >> 2) & 3] * t))));
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessic::fuzzing::prepare_tool_environment("fuzz-tool");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  script in(data, size);
  fuzz_sink sink;
  IVaxoTool* tool = create_tessic_vtool(size > 0 && data[0] == 0xFF ? nullptr : &sink, 0);
  check(tool != nullptr && tool->ref_count() == 1, "the factory gives one reference");
  sink.tool = tool;
  std::vector<uint8_t> raw;
  int steps = 0;
  while (!in.done() && steps++ < 4000) {
    const uint8_t op = in.u8();
    switch (op % 8) {
      case 0:
      case 1: {
        const uint8_t b = in.u8();
        const uint32_t code = b < 192 ? b % 9u : in.u32();
        try {
          tool->handle_line_event(code);
        } catch (const sink_failure&) {
          // Line-event handlers may hand a sink's exception back to the host.
        }
        break;
      }
      case 2:
      case 3:
      case 4: {
        const uint32_t bytes = block_size(in);
        // Exactly byte_count bytes on the heap, so any access beyond is caught.
        raw.assign(bytes, 0);
        fill_block(in, raw);
        auto* heap = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (bytes > 0) std::memcpy(heap, raw.data(), bytes);
        tool->handle_record_wave(reinterpret_cast<int16_t*>(heap), bytes);  // never throws
        std::free(heap);
        break;
      }
      case 5: {
        const int n = 1 + in.u8() % 4;
        for (int i = 0; i < n; ++i) check(tool->add_ref() == 2 + i, "add_ref counts up");
        for (int i = n; i > 0; --i) check(tool->release() == i, "release counts down");
        break;
      }
      case 6: {
        sink.throw_mask = in.u8() & 15;
        sink.agc_answer = in.u8() % 3 == 0 ? 1 : 0;
        const uint8_t r = in.u8();
        sink.reenter_on = static_cast<call>(r % 5);
        sink.reenter_action = static_cast<uint8_t>(r / 5);
        sink.reenter_arg = in.u8() < 128 ? in.u8() % 9u : in.u32();
        break;
      }
      default: tool->handle_record_wave(nullptr, in.u16()); break;
    }
  }
  if (std::getenv("TESSIC_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "sink calls: %d agc queries, %d keys, %d carriers, %d bytes\n", sink.counts[agc_call],
                 sink.counts[dtmf_call], sink.counts[carrier_call], sink.counts[byte_call]);
  check(tool->ref_count() == 1, "one reference left");
  check(tool->release() == 0, "the last release destroys the tool");
  return 0;
}
