/*
 * Renders one burst's measurements as a JSON object and as two text fragments, tones and timing. A
 * value that was not measured becomes null in the JSON; in the text it is either shown as "-" or
 * left out with its label.
 */
#include "host/line/diagnostics_report.h"
#include "host/line/json_rounding.h"

#include <cmath>
#include <cstdio>

namespace tessic::line {
namespace {

using json = nlohmann::ordered_json;

json optional_json(const std::optional<double>& v) { return v ? json(round2(*v)) : json(nullptr); }

// A missing tone is a single null, not an object of nulls, so readers must test it before taking
// its fields.
json tone_json(const std::optional<diagnostics::measured_tone>& t) {
  if (!t) return nullptr;
  return {{"hz", round2(t->hz)},
          {"offset_hz", round2(t->offset_hz())},
          {"offset_pct", round2(t->offset_pct())},
          {"dbm0", round2(t->dbm0)}};
}

// f must hold exactly one conversion for a double; text past 63 characters is cut.
std::string format(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string tone_text(const char* name, const std::optional<diagnostics::measured_tone>& t) {
  if (!t) return std::string(name) + " -";
  return std::string(name) + " " + format("%.1f Hz", t->hz) + " (" + format("%+.2f %%", round2(t->offset_pct())) + ")";
}

}  // namespace

json burst_json(const std::optional<diagnostics::fsk_burst_diagnostics>& measured) {
  // The recursion ends after one step, since the default burst passed here is a present value.
  // Taking its keys keeps both shapes alike when a key is added.
  if (!measured) {
    // The same keys, none measured.
    json none = burst_json(diagnostics::fsk_burst_diagnostics{});
    for (auto& [key, value] : none.items()) value = nullptr;
    return none;
  }
  const auto& d = *measured;
  // Start and end are seconds at 8000 samples a second, not rounded: sample 12000 gives 1.5.
  return {{"standard", diagnostics::fsk_kind_name(d.standard)},
          {"mark", tone_json(d.mark)},
          {"space", tone_json(d.space)},
          {"level_dbm0", optional_json(d.level_dbm0)},
          {"twist_db", optional_json(d.twist_db)},
          {"noise_dbm0", optional_json(d.noise_dbm0)},
          {"snr_db", optional_json(d.snr_db)},
          {"start", static_cast<double>(d.start_sample) / 8000.0},
          {"end", static_cast<double>(d.end_sample) / 8000.0},
          {"seizure_ms", round2(d.seizure_ms)},
          {"seizure_bits", d.seizure_bits},
          {"mark_ms", round2(d.mark_ms)},
          {"message_ms", optional_json(d.message_ms)},
          {"after_ring_ms", optional_json(d.after_ring_ms)}};
}

std::string burst_tones_text(const diagnostics::fsk_burst_diagnostics& d) {
  std::string out = std::string(diagnostics::fsk_kind_name(d.standard)) + ", " + tone_text("mark", d.mark) + ", " +
                    tone_text("space", d.space);
  if (d.level_dbm0) out += ", " + format("%.1f dBm0", *d.level_dbm0);
  // A twist that would print as zero is made exactly 0.0, so -0.04 gives "+0.0 dB", not "-0.0 dB".
  if (d.twist_db) out += ", twist " + format("%+.1f dB", std::abs(*d.twist_db) < 0.05 ? 0.0 : *d.twist_db);
  out += d.snr_db ? ", SNR " + format("%.1f dB", *d.snr_db) : std::string(", SNR -");
  return out;
}

std::string burst_timing_text(const diagnostics::fsk_burst_diagnostics& d) {
  std::string out = "seizure " + std::to_string(d.seizure_bits) + " bits, mark " + format("%.0f ms", d.mark_ms) +
                    ", message " + (d.message_ms ? format("%.0f ms", *d.message_ms) : std::string("-"));
  // The sign picks the wording and is then dropped: -120 reads "120 ms before the first ring".
  if (d.after_ring_ms)
    out += *d.after_ring_ms >= 0 ? ", " + format("%.0f ms after the first ring", *d.after_ring_ms)
                                 : ", " + format("%.0f ms before the first ring", -*d.after_ring_ms);
  return out;
}

}  // namespace tessic::line
