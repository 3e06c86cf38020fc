// What analyze spends beyond the tool: a recording's blocks through the
// tool alone (its line events before their blocks, as analyze applies
// them), then the same samples through the line analysis that analyze runs
// (diagnostics, DTMF caller ID, timeline order), each timed on one thread.
// The end-to-end figure is analyze's own, timed from outside.
//
//   analyze_overhead RECORDING [EVENTS] [--repeat N]
#include "host/audio/raw_audio.h"
#include "host/events/line_event_list.h"
#include "host/files/regular_file.h"
#include "host/line/recording_analysis.h"
#include "tessic_vtool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace tessic;

// Produces no output and only counts. Each caller-ID byte is a report of its own, so one message
// adds many to the count, while a key or a carrier adds one.
class quiet_sink final : public IVaxoToolSink {
 public:
  int32_t agc_disabled() override { return 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t) override { ++reports; }
  void on_cid_carrier() override { ++reports; }
  void on_cid_byte(uint32_t) override { ++reports; }
  void reserved6() override {}
  std::size_t reports = 0;
};

class counting_listener final : public line::recording_listener {
 public:
  void entry(const line::timeline_entry&) override { ++entries; }
  void stored(std::span<const int16_t> s) override { samples += s.size(); }
  std::size_t entries = 0;
  std::size_t samples = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the samples by value because the tool is handed a writable pointer into them: every repeat
// then starts from the recording as read. The copy, the schedule and the tool's creation all come
// before the clock starts.
double tool_alone(std::vector<int16_t> samples, const std::vector<events::line_event>& evs, std::size_t& reports) {
  const auto schedule = events::schedule(evs);
  quiet_sink sink;
  IVaxoTool* tool = create_tessic_vtool(&sink, 0);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t next = 0;
  // Rounds up so a partial last block is still fed: with 160-sample blocks, 400 samples give (400
  // + 159) / 160 = 3. An empty recording gives 0 blocks, and then no line event is delivered
  // either.
  const std::size_t blocks = (samples.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES;
  for (std::size_t b = 0; b < blocks; ++b) {
    // The index only moves forward, so the schedule has to be in block order. Events due in block
    // b or earlier go in before its samples; those due after the last block are not sent.
    for (; next < schedule.size() && events::block_of(schedule[next].seconds) <= b; ++next)
      tool->handle_line_event(schedule[next].code);
    const std::size_t from = b * TESSIC_BLOCK_SAMPLES;
    // The last block may be short: of 400 samples, the third block gets 400 - 320 = 80. The tool
    // takes the length in bytes, here 160.
    const std::size_t n = std::min<std::size_t>(TESSIC_BLOCK_SAMPLES, samples.size() - from);
    tool->handle_record_wave(samples.data() + from, static_cast<uint32_t>(n * sizeof(int16_t)));
  }
  // Read before the release, so tearing the tool down is not timed.
  const double s = seconds_since(t0);
  tool->release();
  reports = sink.reports;
  return s;
}

double line_analysis(const std::vector<int16_t>& samples, const std::vector<events::line_event>& evs,
                     std::size_t& entries) {
  line::recording_settings settings;
  settings.line.empty_carriers = true;
  settings.events = evs;
  counting_listener out;
  line::recording_analysis analysis(settings, out, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  constexpr std::size_t kChunk = 4096;
  // Chunks need not line up with tool blocks; 10000 samples go in as 4096, 4096 and 1808.
  for (std::size_t at = 0; at < samples.size(); at += kChunk)
    analysis.feed(std::span<const int16_t>(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  // Inside the timed span, so work the analysis leaves to the end counts too.
  analysis.finish();
  const double s = seconds_since(t0);
  entries = out.entries;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int repeat = 3;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--repeat") {
      // Text that is not a number reads as 0, and 0 or less becomes 1, so at least one pass always
      // sets the results.
      repeat = std::max(1, std::atoi(args[i + 1].c_str()));
      // Removing the option with its value leaves only the positional arguments, wherever the
      // option stood.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: analyze_overhead RECORDING [EVENTS] [--repeat N]\n");
    return 2;
  }
  try {
    const auto audio = audio::read_input_audio(args[0], std::nullopt);
    std::vector<events::line_event> evs;
    if (args.size() == 2) {
      const auto parsed = events::parse_line_events(files::read_regular_file(args[1], events::kEventsFileLimit));
      if (parsed.error) {
        std::fprintf(stderr, "%s:%zu: %s\n", args[1].c_str(), parsed.error->line, parsed.error->message.c_str());
        return 1;
      }
      evs = parsed.events;
    }
    double best_tool = 1e30, best_line = 1e30;
    std::size_t reports = 0, entries = 0;
    for (int r = 0; r < repeat; ++r) {
      // The fastest pass is kept, as the one least disturbed by other load; the two minima may
      // come from different passes. The counts are overwritten by each pass, not summed.
      best_tool = std::min(best_tool, tool_alone(audio.samples, evs, reports));
      best_line = std::min(best_line, line_analysis(audio.samples, evs, entries));
    }
    const double audio_s = static_cast<double>(audio.samples.size()) / 8000.0;
    std::printf("audio %.1f s; tool alone %.3f s (%zu reports); line analysis %.3f s (%zu entries), %.2f times the tool\n",
                audio_s, best_tool, reports, best_line, entries, best_line / best_tool);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "analyze_overhead: %s\n", e.what());
    return 1;
  }
  return 0;
}
