// Fuzz target of the line analysis through its C interface: any settings,
// audio in any pieces, any line-event codes. Every call returns a code of
// the header; every event has a kind, a sample time that its JSON's time
// matches, JSON that parses, caller-ID bytes and fields that agree with the
// JSON; timeline events come in time order; nothing crashes or leaks.
//
// Script: one settings byte (bits 0-2 rate, 3 float samples, 4 masking,
// 5 no diagnostics, 6-7 caller-ID forms), then operations: 0 feed (u16
// samples, then their bytes), 1 post a line event (u8 code, any value),
// 2 poll, 3 feed an odd byte count (refused).
#include "fuzz/fuzz_script.h"
#include "fuzz/tool_environment.h"
#include "tessic_line.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "line check failed: %s\n", what);
  std::abort();
}

struct line_state {
  uint64_t last_timeline_sample = 0;
};

void check_event(const tessic_line_event& ev, line_state& st) {
  check(ev.kind >= TESSIC_LINE_KIND_LINE_EVENT && ev.kind <= TESSIC_LINE_KIND_MASKED, "a known kind");
  check(ev.json != nullptr && std::strlen(ev.json) == ev.json_length, "JSON of its length");
  const auto j = nlohmann::json::parse(std::string(ev.json, ev.json_length), nullptr, false);
  check(!j.is_discarded() && j.is_object(), "JSON that parses");
  const double t = j.at("time").get<double>();
  check(std::fabs(t - static_cast<double>(ev.sample) / 8000.0) < 1e-9, "the sample time is the JSON's");
  if (ev.kind == TESSIC_LINE_KIND_LINE_EVENT || ev.kind == TESSIC_LINE_KIND_KEY) {
    check(ev.sample >= st.last_timeline_sample, "line events and keys in time order");
    st.last_timeline_sample = ev.sample;
  }
  if (ev.kind == TESSIC_LINE_KIND_KEY) check(ev.code <= 15 && j.at("key").get<std::string>().size() == 1, "a key");
  if (ev.kind == TESSIC_LINE_KIND_CALLER_ID) {
    check(ev.status != nullptr && j.at("status").get<std::string>() == ev.status, "the status is the JSON's");
    check(ev.field_count == j.at("fields").size(), "the fields are the JSON's");
    for (std::size_t i = 0; i < ev.field_count; ++i)
      check(ev.fields[i].key && j.at("fields").contains(ev.fields[i].key), "each field in the JSON");
    if (ev.standard == TESSIC_LINE_STANDARD_FSK) {
      const std::string hex = j.at("bytes").get<std::string>();
      check(hex.size() == (ev.byte_count ? ev.byte_count * 3 - 1 : 0), "the bytes are the JSON's");
    } else {
      check(ev.standard == TESSIC_LINE_STANDARD_DTMF, "a known standard");
      check(j.at("keys").get<std::string>() == std::string(reinterpret_cast<const char*>(ev.bytes), ev.byte_count),
            "the keys are the JSON's");
    }
  }
}

void drain(tessic_line* line, line_state& st) {
  tessic_line_event ev;
  int r;
  while ((r = tessic_line_poll(line, &ev)) == 1) check_event(ev, st);
  check(r == 0, "poll ends with 0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessic::fuzzing::prepare_tool_environment("fuzz_line");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessic::fuzzing::script in(data, size);
  static constexpr uint32_t kRates[8] = {8000, 8000, 16000, 11025, 44100, 48000, 7999, 96000};
  const uint8_t config = in.u8();
  tessic_line_settings s;
  tessic_line_settings_init(&s);
  s.input_rate = kRates[config & 7];
  s.input_format = (config & 8) ? TESSIC_LINE_FORMAT_F32 : TESSIC_LINE_FORMAT_S16;
  s.mask_dtmf = (config & 16) ? 1 : 0;
  s.diagnostics = (config & 32) ? 0 : 1;
  s.caller_id = (config >> 6) & 3;
  s.queue_capacity = 4096;
  int err = 1;
  tessic_line* line = tessic_line_create(&s, &err);
  check(line != nullptr && err == TESSIC_LINE_OK, "valid settings make a line");
  const std::size_t width = (config & 8) ? 4 : 2;
  line_state st;
  std::vector<uint8_t> buf;
  for (int ops = 0; !in.done() && ops < 4096; ++ops) {
    switch (in.u8() & 3) {
      case 0: {
        const std::size_t n = in.u16() % 4097;
        buf.assign(n * width, 0);
        in.bytes(buf.data(), buf.size());  // as floats: any bit pattern, NaN and infinities included
        check(tessic_line_feed(line, buf.data(), buf.size()) == TESSIC_LINE_OK, "whole samples are taken");
        drain(line, st);
        break;
      }
      case 1: {
        const uint8_t code = in.u8();
        const int r = tessic_line_post_event(line, code);
        check(r == ((code >= 1 && code <= 7) ? TESSIC_LINE_OK : TESSIC_LINE_ERROR_ARGUMENT), "event codes checked");
        break;
      }
      case 2: drain(line, st); break;
      case 3: {
        const uint8_t odd[3] = {1, 2, 3};
        check(tessic_line_feed(line, odd, width == 4 ? 3 : 1) == TESSIC_LINE_ERROR_ARGUMENT, "part samples refused");
        break;
      }
    }
  }
  check(tessic_line_finish(line) == TESSIC_LINE_OK, "the end is taken");
  drain(line, st);
  check(tessic_line_finish(line) == TESSIC_LINE_ERROR_FINISHED, "one end only");
  tessic_line_destroy(line);
  return 0;
}
