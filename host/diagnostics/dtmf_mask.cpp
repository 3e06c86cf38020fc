/*
 * Turns tone positions into half-open sample ranges and writes zeros over them. Two functions each
 * widen one tone by the margin, merge_spans joins the resulting ranges, and silence_spans alone
 * changes audio. No state is kept between calls.
 */
#include "host/diagnostics/dtmf_mask.h"

#include <algorithm>

namespace tessic::diagnostics {
namespace {

constexpr std::size_t kFallbackWindow = 160;
constexpr std::size_t kFallbackLimit = 16000;  // 2 s

// Mean square over the part of the range inside the audio, so a window cut short by the end is
// averaged over the samples it has.
double power(std::span<const int16_t> a, std::size_t from, std::size_t to) {
  to = std::min(to, a.size());
  if (from >= to) return 0.0;
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += static_cast<double>(a[i]) * a[i];
  return s / static_cast<double>(to - from);
}

}  // namespace

sample_span dtmf_mask_span(std::span<const int16_t> audio, std::size_t report_block,
                           const std::optional<dtmf_tone_diagnostics>& tone) {
  // Block 5 gives 640, and 480 once the margin is off. Block 0 has none before it, and the
  // unsigned subtraction would wrap.
  std::size_t start = report_block > 0 ? (report_block - 1) * kMaskBlock : 0;
  std::size_t end = 0;
  if (tone) {
    start = std::min(start, tone->start_sample);
    end = tone->end_sample;
  } else {
    const std::size_t report = report_block * kMaskBlock;
    const double reference = power(audio, report, report + kMaskBlock);
    end = report + kMaskBlock;
    // With a reference of 1000, windows of 250 or more extend the span. A reference of 0 is met by
    // every window, so only the limit or the audio's end stops it.
    while (end < audio.size() && end < report + kFallbackLimit &&
           power(audio, end, end + kFallbackWindow) * 4.0 >= reference)
      end += kFallbackWindow;
  }
  start = start > kMaskMargin ? start - kMaskMargin : 0;
  end = std::min(end + kMaskMargin, audio.size());
  // A start beyond the clipped end gives an empty span, not a reversed one.
  return {start, std::max(start, end)};
}

sample_span tone_mask_span(sample_span tone, std::size_t size) {
  const std::size_t start = tone.start > kMaskMargin ? tone.start - kMaskMargin : 0;
  const std::size_t end = std::min(tone.end + kMaskMargin, size);
  return {std::min(start, end), end};
}

std::vector<sample_span> merge_spans(std::vector<sample_span> spans, std::size_t size) {
  std::sort(spans.begin(), spans.end(), [](const sample_span& a, const sample_span& b) { return a.start < b.start; });
  std::vector<sample_span> out;
  for (sample_span s : spans) {
    s.end = std::min(s.end, size);
    if (s.start >= s.end) continue;
    // Sorting by start means only the last span can touch this one. The max matters for nested
    // spans: 0-500 then 100-200 stays 0-500.
    if (!out.empty() && s.start <= out.back().end)
      out.back().end = std::max(out.back().end, s.end);
    else
      out.push_back(s);
  }
  return out;
}

void silence_spans(std::span<int16_t> audio, std::span<const sample_span> spans) {
  for (const auto& s : spans) {
    const std::size_t end = std::min(s.end, audio.size());
    if (s.start < end) std::fill(audio.begin() + static_cast<std::ptrdiff_t>(s.start),
                                 audio.begin() + static_cast<std::ptrdiff_t>(end), int16_t{0});
  }
}

}  // namespace tessic::diagnostics
