#include "host/cli/observer_replay.h"

#include <algorithm>

namespace tessic::cli {
namespace {

constexpr std::size_t kChunk = 1600;      // samples handed over at a time (200 ms)
constexpr std::size_t kLagSamples = 480;  // the line reports a few blocks after an event's end
constexpr std::size_t kStoredLag = 480;   // and hands on the stored audio as far behind

// The stream sample from which the line has reported out.
std::size_t due(const line::line_output& o) {
  std::size_t end = 0;
  if (o.what == line::line_output::kind::masked) {
    end = o.span.end;
  } else {
    const auto& e = o.entry;
    std::size_t block = e.block;
    if (e.what == timeline_entry::kind::caller_id) block = e.dtmf_cid ? e.dtmf_cid->end_block : e.group.end_block;
    end = (block + 1) * TESSIC_BLOCK_SAMPLES;
  }
  return end + kLagSamples;
}

}  // namespace

void replay_to_observer(line::audio_observer& observer, const std::vector<int16_t>& recorded,
                        const std::vector<int16_t>& stored, const analysis_result& result) {
  std::vector<line::line_output> out;
  for (const auto& e : result.entries) out.push_back({line::line_output::kind::entry, e, 0, {}});
  if (result.masked)
    for (const auto& s : *result.masked) out.push_back({line::line_output::kind::masked, {}, 0, s});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return due(a) < due(b); });

  const std::size_t n = recorded.size();
  std::size_t next = 0, stored_to = 0;
  for (std::size_t at = 0; at < n; at += kChunk) {
    const std::size_t to = std::min(n, at + kChunk);
    observer.recorded(std::span<const int16_t>(recorded).subspan(at, to - at), at);
    const std::size_t behind = to > kStoredLag ? to - kStoredLag : 0;
    if (behind > stored_to) {
      observer.stored(std::span<const int16_t>(stored).subspan(stored_to, behind - stored_to), stored_to);
      stored_to = behind;
    }
    for (; next < out.size() && due(out[next]) <= to; ++next) observer.reported(out[next]);
  }
  if (n > stored_to) observer.stored(std::span<const int16_t>(stored).subspan(stored_to, n - stored_to), stored_to);
  for (; next < out.size(); ++next) observer.reported(out[next]);
  observer.finished(n);
}

}  // namespace tessic::cli
