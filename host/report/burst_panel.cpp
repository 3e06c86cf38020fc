/*
 * Builds the HTML section for one caller-ID burst: heading, likeliest cause if it failed, audio
 * clip, decoded fields, message, diagnostics and spectrogram. burst_panel drives it from the
 * burst's JSON record and the call's audio. burst_extent picks the stretch of time for both the
 * clip and the spectrogram, so what is heard is what is drawn. The diagnostics go through flatten,
 * which turns nested JSON into labelled rows, except for the keys of a caller ID sent as DTMF,
 * which key_table lays out one per row. Text taken from the record goes through html_text before
 * it enters the markup.
 */
#include "host/report/burst_panel.h"

#include "host/report/audio_clip.h"
#include "host/report/burst_verdict.h"
#include "host/report/data_url.h"
#include "host/report/field_text.h"
#include "host/report/html_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace tessic::report {
namespace {

// Spectrogram plot in its SVG.
constexpr double kWidth = 960.0;
// The plot area is 636 by 280 units. The room left of it holds the frequency scale, and the room
// to its right the tone labels and, from x = 920, the colour scale.
constexpr double kLeft = 64.0;
constexpr double kRight = 700.0;
constexpr double kTop = 24.0;
constexpr double kBottom = 304.0;
constexpr double kMaxHz = 4000.0;
// Levels outside these two are clamped to the end colours, so -120 dB looks the same as -100 dB.
constexpr double kLowDb = -100.0;  // colour scale
constexpr double kHighDb = -10.0;

std::string num(double v) { return fixed(v, 1); }

// Colour steps of the level scale: 64 steps of 1.4 dB each over the 90 dB
// shown, finer than the eye tells apart, and a quarter of the values of
// 8 bits, which lets the image compress to about half.
constexpr std::size_t kLevelSteps = 64;

// kLevelSteps colours from dark blue through green to yellow (anchors of the
// perceptually even "viridis" map, linearly between them).
const std::vector<uint32_t>& level_palette() {
  static const std::vector<uint32_t> palette = [] {
    static constexpr std::array<std::array<double, 3>, 6> anchors{{{68, 1, 84},
                                                                   {65, 68, 135},
                                                                   {42, 120, 142},
                                                                   {34, 168, 132},
                                                                   {122, 209, 81},
                                                                   {253, 231, 37}}};
    std::vector<uint32_t> p(kLevelSteps);
    for (std::size_t i = 0; i < kLevelSteps; ++i) {
      const double pos = static_cast<double>(i) / (kLevelSteps - 1) * (anchors.size() - 1);
      // Capped at the last but one anchor so that k + 1 exists. The last step, i = 63, has pos = 5
      // and becomes k = 4 with f = 1, which is exactly the final yellow.
      const auto k = std::min<std::size_t>(static_cast<std::size_t>(pos), anchors.size() - 2);
      const double f = pos - static_cast<double>(k);
      uint32_t rgb = 0;
      for (int c = 0; c < 3; ++c)
        rgb = rgb << 8 | static_cast<uint32_t>(std::lround(anchors[k][c] + f * (anchors[k + 1][c] - anchors[k][c])));
      // Packed as 0xRRGGBB, red first, the form colour() prints: step 0 is 0x440154.
      p[i] = rgb;
    }
    return p;
  }();
  return palette;
}

// The palette index of a level on the scale (0: kLowDb, 1: kHighDb), clamped.
uint8_t level_index(double v) {
  // -55 dB is 0.5 on the scale, times 63 is 31.5, and rounds to index 32. The clamp keeps the
  // result within the palette's 0 to 63.
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * (kLevelSteps - 1)));
}

std::string colour(uint32_t rgb) {
  // Exactly enough for "#", six hex digits and the terminating null, so rgb must stay within 24
  // bits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", rgb);
  return buf;
}

// Rows of a table: every member of an object, nested objects as "outer.inner".
struct diag_row {
  std::string key;    // as in the JSON: "mark.offset_pct"
  std::string label;  // "mark offset"
  std::string value;  // as in the JSON, "not measured" for null
  std::string unit;   // from the key's suffix: "%"
};
// Appends rows to out by walking j depth first. prefix is the dotted path of the enclosing
// objects, empty at the top. Example: offset_pct inside mark becomes key "mark.offset_pct", label
// "mark offset" and unit "%".
void flatten(const json& j, const std::string& prefix, std::vector<diag_row>& out) {
  static constexpr std::pair<const char*, const char*> suffixes[] = {
      {"_dbm0", "dBm0"}, {"_db", "dB"}, {"_ms", "ms"}, {"_hz", "Hz"}, {"_pct", "%"}, {"_bits", "bits"}};
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) {
      flatten(*it, key, out);
      continue;
    }
    // An empty array passes this test as well and so adds no rows. An array holding anything but
    // objects falls through and becomes a single row.
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_object(); })) {
      // One group of rows per element ("keys.0.row.hz"), headed by its key when it has one.
      for (std::size_t n = 0; n < it->size(); ++n) {
        const json& e = (*it)[n];
        // Elements without a key of their own are counted from 1 in the label, while the row's key
        // below keeps the JSON index from 0.
        const std::string head = e.contains("key") ? "key " + value_text(e["key"]) : it.key() + " " + std::to_string(n + 1);
        std::vector<diag_row> inner;
        // Flattened with an empty prefix, since the path and the heading are put in front of each
        // row afterwards.
        flatten(e, "", inner);
        for (auto& row : inner) {
          // Already shown in the heading of the group.
          if (row.key == "key") continue;
          out.push_back({key + "." + std::to_string(n) + "." + row.key, head + " " + row.label, row.value, row.unit});
        }
      }
      continue;
    }
    std::string name = it.key();
    std::string unit;
    if (name == "start" || name == "end") unit = "s";
    if (name == "hz") {
      unit = "Hz";
      name = "frequency";
    }
    if (name == "dbm0") unit = "dBm0";
    for (const auto& [suffix, u] : suffixes) {
      const std::string_view sv(suffix);
      // The name must be longer than the suffix, so that something is left to serve as a label.
      if (name.size() > sv.size() && name.compare(name.size() - sv.size(), sv.size(), sv) == 0) {
        name.resize(name.size() - sv.size());
        unit = u;
        break;
      }
    }
    std::string label = prefix.empty() ? name : prefix + " " + name;
    // A bare dbm0 inside an object has no suffix to strip, so "row dbm0" is reworded here to "row
    // level".
    if (label.size() > 5 && label.compare(label.size() - 5, 5, " dbm0") == 0) label = label.substr(0, label.size() - 5) + " level";
    for (auto& c : label) c = c == '_' ? ' ' : c;
    // A null value loses its unit too, so the row does not read "not measured dB".
    out.push_back({key, label, it->is_null() ? "not measured" : value_text(*it), it->is_null() ? "" : unit});
  }
}

// A caller ID sent as keys: one row per key with its time and its two tones
// (frequency, offset, level), then the twist. Each value in a cell of its
// own keyed like the flattened diagnostics ("keys.3.row.hz"); what a key's
// record lacks is left blank, members it has beyond these are listed after.
std::string key_table(const json& keys) {
  // The 13 headings must match the order of the cell calls below: key, start, end, four for the
  // row tone, four for the column tone, twist, other.
  std::string s = "<table class=\"diagnostics keys\"><caption>Keys of the caller ID (measured on the recorded audio)"
                  "</caption>\n<thead><tr><th>key</th><th>from (s)</th><th>to (s)</th><th>row tone (Hz)</th>"
                  "<th>off by (Hz)</th><th>off by (%)</th><th>level (dBm0)</th><th>column tone (Hz)</th>"
                  "<th>off by (Hz)</th><th>off by (%)</th><th>level (dBm0)</th><th>twist (dB)</th><th>other</th>"
                  "</tr></thead><tbody>\n";
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const json& k = keys[n];
    // A skipped element still uses up its number, so data-index and the data-key paths stay equal
    // to the index in the JSON array.
    if (!k.is_object()) continue;
    const std::string prefix = "keys." + std::to_string(n) + ".";
    std::string row = "<tr class=\"key-row\" data-index=\"" + std::to_string(n) + "\"><th scope=\"row\" class=\"mono\">" +
                      (k.contains("key") ? html_text(value_text(k["key"])) : "?") + "</th>";
    // Members that have a cell of their own. They are erased from the copy of the record that
    // fills the last column.
    std::vector<std::string> used{"key"};
    const auto cell = [&](const std::string& key_path, const json* value) {
      // A missing member still produces a cell, because leaving it out would shift the rest of the
      // row under the wrong headings. A member that is present but null reads "not measured"
      // instead.
      if (!value) {
        row += "<td class=\"num\"></td>";
        return;
      }
      row += "<td class=\"diag num\" data-key=\"" + html_text(prefix + key_path) + "\">" +
             html_text(value->is_null() ? "not measured" : value_text(*value)) + "</td>";
    };
    const auto member = [&](const json& j, const char* name) -> const json* {
      if (!j.is_object()) return nullptr;
      const auto it = j.find(name);
      // An object or array under an expected name counts as absent here, since a cell holds a
      // single value.
      return it == j.end() || it->is_object() || it->is_array() ? nullptr : &*it;
    };
    cell("start", member(k, "start"));
    cell("end", member(k, "end"));
    used.insert(used.end(), {"start", "end", "twist_db"});
    for (const char* group : {"row", "column"}) {
      const json empty = json::object();
      // k is const, so [] cannot add a missing member and contains has to be asked first. A
      // missing tone falls back to the empty object and gives four blank cells.
      const json& g = k.contains(group) && k[group].is_object() ? k[group] : empty;
      for (const char* m : {"hz", "offset_hz", "offset_pct", "dbm0"})
        cell(std::string(group) + "." + m, member(g, m));
      if (k.contains(group) && k[group].is_object()) {
        bool only_known = true;
        for (auto it = g.begin(); it != g.end(); ++it)
          only_known = only_known && (it.key() == "hz" || it.key() == "offset_hz" || it.key() == "offset_pct" || it.key() == "dbm0");
        // A tone is dropped from the rest only if each of its members has a cell above. One
        // further member keeps the whole group for the last column.
        if (only_known) used.push_back(group);
      }
    }
    cell("twist_db", member(k, "twist_db"));
    // Anything else the record holds, flattened, so nothing it says is lost.
    json rest = k;
    for (const auto& u : used) rest.erase(u);
    std::vector<diag_row> others;
    // These keys are relative to the record, so prefix is added when they are written: twist.x in
    // the fourth key becomes "keys.3.twist.x".
    flatten(rest, "", others);
    row += "<td>";
    for (const auto& o : others)
      row += "<span class=\"other\">" + html_text(o.label) + " <span class=\"diag\" data-key=\"" +
             html_text(prefix + o.key) + "\">" + html_text(o.value) + "</span>" + (o.unit.empty() ? "" : " " + html_text(o.unit)) +
             "</span> ";
    row += "</td></tr>\n";
    s += row;
  }
  s += "</tbody></table>\n";
  return s;
}

// Draws in fixed units, with time running across from kLeft to kRight and frequency up from
// kBottom to kTop. The data- attributes carry the same ranges, so a position in the plot can be
// turned back into seconds and Hz.
std::string spectrogram_svg(const call_view::burst& b, std::size_t index, const call_audio& audio, double duration) {
  const auto segments = burst_segments(*b.record);
  const auto [from, to] = burst_extent(b, duration);
  const spectrogram sg = audio.recorded_spectrogram(from, to);
  // The axis follows the frames the spectrogram really holds, not the stretch asked for, so that
  // image, ticks and marks line up.
  const double shown_from = sg.start;
  const double shown_to = sg.start + static_cast<double>(sg.frames) * sg.step;
  const auto x = [&](double t) { return kLeft + (t - shown_from) / (shown_to - shown_from) * (kRight - kLeft); };
  // SVG counts y downwards, hence the subtraction: 0 Hz is at 304, 1200 Hz at 304 - 0.3 * 280 =
  // 220 and 4000 Hz at 24.
  const auto y = [&](double hz) { return kBottom - hz / kMaxHz * (kBottom - kTop); };

  // Numbered per burst because the colour scale's gradient is found by id, and several of these
  // drawings can share a page.
  const std::string id = "spectrogram-" + std::to_string(index);
  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"spectrogram\" id=\"" + id + "\" width=\"" + num(kWidth) +
       "\" height=\"350\" viewBox=\"0 0 " + num(kWidth) + " 350\" data-from=\"" + fixed(shown_from, 4) +
       "\" data-to=\"" + fixed(shown_to, 4) + "\" data-x0=\"" + num(kLeft) + "\" data-x1=\"" + num(kRight) +
       "\" data-y0=\"" + num(kBottom) + "\" data-y1=\"" + num(kTop) + "\" data-max-hz=\"" + fixed(kMaxHz, 0) +
       "\" role=\"img\" aria-label=\"Spectrogram of caller-ID burst " + std::to_string(index) + "\">\n";
  if (sg.frames > 0 && audio.has_audio()) {
    // Rows top-down: the highest bin first.
    std::vector<uint8_t> pixels(sg.frames * spectrogram::kBins);
    for (std::size_t bin = 0; bin < spectrogram::kBins; ++bin)
      for (std::size_t f = 0; f < sg.frames; ++f) {
        const double v = (sg.at(f, bin) - kLowDb) / (kHighDb - kLowDb);
        // One byte per pixel, row by row, each row sg.frames wide: bin 0 lands in the bottom row.
        pixels[(spectrogram::kBins - 1 - bin) * sg.frames + f] = level_index(v);
      }
    // Bin k is centred on k * 31.25 Hz: the image reaches half a bin past 0 and 4000 Hz.
    const double half_bin = 4000.0 / (spectrogram::kBins - 1) / 2.0;
    // The image has one pixel per frame and bin and is stretched to the plot. Without
    // preserveAspectRatio="none" it would keep its own proportions and no longer fit the axes.
    s += "<image class=\"spectrogram-image\" preserveAspectRatio=\"none\" x=\"" + num(kLeft) + "\" y=\"" +
         num(y(kMaxHz + half_bin)) + "\" width=\"" + num(kRight - kLeft) + "\" height=\"" +
         num(y(-half_bin) - y(kMaxHz + half_bin)) + "\" data-frames=\"" + std::to_string(sg.frames) +
         "\" data-bins=\"" + std::to_string(spectrogram::kBins) + "\" href=\"" +
         png_data_url(pixels, sg.frames, spectrogram::kBins, level_palette()) + "\"/>\n";
  } else {
    s += "<text class=\"note\" x=\"" + num((kLeft + kRight) / 2) + "\" y=\"" + num((kTop + kBottom) / 2) +
         "\">no audio</text>\n";
  }
  s += "<rect class=\"frame\" x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kRight - kLeft) +
       "\" height=\"" + num(kBottom - kTop) + "\"/>\n";
  // Frequency axis.
  for (int hz = 0; hz <= 4000; hz += 500) {
    s += "<line class=\"tickmark\" x1=\"" + num(kLeft - 4) + "\" x2=\"" + num(kLeft) + "\" y1=\"" + num(y(hz)) +
         "\" y2=\"" + num(y(hz)) + "\"/><text class=\"scale\" x=\"" + num(kLeft - 6) + "\" y=\"" + num(y(hz) + 4) +
         "\">" + std::to_string(hz) + "</text>";
  }
  s += "\n<text class=\"axis-title\" transform=\"translate(14 " + num((kTop + kBottom) / 2) +
       ") rotate(-90)\">frequency (Hz)</text>\n";
  // Time axis: seconds from the start of the recording.
  const double span = shown_to - shown_from;
  // A stretch of 1.5 s gets a tick each 0.2 s, so 7 or 8 of them.
  const double step = span > 2.0 ? 0.5 : span > 1.0 ? 0.2 : 0.1;
  // Starts at the first multiple of step inside the plot: from 12.34 s with step 0.2, ceil(61.7) =
  // 62 gives 12.4 s. The 1e-9 keeps a last tick that repeated adding has pushed just past the end.
  for (double t = std::ceil(shown_from / step) * step; t <= shown_to + 1e-9; t += step) {
    s += "<line class=\"tickmark\" x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(kBottom) +
         "\" y2=\"" + num(kBottom + 4) + "\"/><text class=\"tick\" x=\"" + num(x(t)) + "\" y=\"" +
         num(kBottom + 16) + "\">" + fixed(t, step < 0.5 ? 1 : 1) + "</text>";
  }
  s += "\n<text class=\"axis-title\" x=\"" + num((kLeft + kRight) / 2) + "\" y=\"" + num(kBottom + 36) +
       "\">time (s from the start of the recording)</text>\n";
  // Nominal tones; labels moved apart where tones are close (1200 and 1300 Hz
  // are 8 px apart), working upwards from the lowest.
  auto tones = nominal_tones(*b.record);
  // The label placement below needs rising frequency, since it remembers just the one label
  // beneath.
  std::sort(tones.begin(), tones.end(), [](const nominal_tone& p, const nominal_tone& q) { return p.hz < q.hz; });
  double last_label = kBottom + 100.0;
  for (const auto& t : tones) {
    const double ty = y(t.hz);
    // With both FSK pairs shown, 1200 Hz has its line at 220 and its label at 224. 1300 Hz has its
    // line at 213 and would put its label at 217, but is held 12 above the last one, at 212. The
    // first tone is not limited, as last_label starts well below the plot.
    const double ly = std::min(ty + 4.0, last_label - 12.0);
    // A tone without a label takes up no room, so it does not push the next label upwards.
    if (!t.label.empty()) last_label = ly;
    s += "<line class=\"" + std::string(t.bell ? "nominal bell" : "nominal v23") + "\" data-hz=\"" + fixed(t.hz, 0) +
         "\" x1=\"" + num(kLeft) + "\" x2=\"" + num(kRight + 4) + "\" y1=\"" + num(ty) + "\" y2=\"" + num(ty) +
         "\"/>";
    if (!t.label.empty())
      s += "<text class=\"nominal-label\" x=\"" + num(kRight + 8) + "\" y=\"" + num(ly) + "\">" + html_text(t.label) +
           "</text>";
    s += "\n";
  }
  // Burst timing bands above the plot.
  for (const auto& seg : segments) {
    // Clamped to the plot because a segment can reach beyond the frames shown. The title below
    // keeps the unclamped times.
    const double a = std::clamp(x(seg.from), kLeft, kRight);
    const double e = std::clamp(x(seg.to), kLeft, kRight);
    s += "<rect class=\"segment " + html_text(seg.name) + "\" x=\"" + num(a) + "\" y=\"6\" width=\"" +
         num(std::max(e - a, 1.0)) + "\" height=\"12\"><title>" + html_text(seg.name) + " " + html_text(seg.label) +
         " " + fixed(seg.from, 3) + " to " + fixed(seg.to, 3) + " s</title></rect><text class=\"segment-label\" x=\"" +
         num(a + 2) + "\" y=\"16\">" + html_text(seg.label) + "</text>\n";
  }
  // Carrier notice and the last byte's block.
  for (const auto& [t, label] : {std::pair<double, const char*>{b.time, "carrier"}, {b.end_time, "last byte"}}) {
    // Left out rather than clamped: a line at the edge would claim a time that is not the event's.
    if (t < shown_from || t > shown_to) continue;
    s += "<line class=\"event-line\" x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(kTop) +
         "\" y2=\"" + num(kBottom) + "\"><title>" + label + " at " + fixed(t, 2) + " s</title></line>";
  }
  // Colour scale.
  s += "\n<defs><linearGradient id=\"" + id + "-scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  // Nine stops are enough to follow the palette; stop 4 takes entry 4 * 63 / 8 = 31. The gradient
  // runs from the bottom up, so the first stop is the lowest level.
  const auto& pal = level_palette();
  for (int i = 0; i <= 8; ++i)
    s += "<stop offset=\"" + fixed(i / 8.0, 3) + "\" stop-color=\"" + colour(pal[static_cast<std::size_t>(i) * (kLevelSteps - 1) / 8]) +
         "\"/>";
  s += "</linearGradient></defs><rect x=\"920\" y=\"" + num(kTop) + "\" width=\"12\" height=\"" + num(kBottom - kTop) +
       "\" fill=\"url(#" + id + "-scale)\"/>";
  s += "<text class=\"scale\" x=\"916\" y=\"" + num(kTop + 8) + "\">" + fixed(kHighDb, 0) +
       "</text><text class=\"scale\" x=\"916\" y=\"" + num(kBottom) + "\">" + fixed(kLowDb, 0) +
       "</text><text class=\"scale-unit\" x=\"926\" y=\"" + num(kBottom + 16) + "\">dBFS</text>\n";
  s += "</svg>\n";
  return s;
}

}  // namespace

std::pair<double, double> burst_extent(const call_view::burst& b, double duration) {
  // From before the seizure (the carrier notice comes after the seizure and
  // part of the mark run) to just past the last byte's block.
  double from = b.time - 0.40;
  // With b.time = 3.00 and b.end_time = 3.60 the start is 2.60 to 3.66. A segment beginning at
  // 2.55 then widens it to 2.50, as the loop can only extend the stretch.
  double to = b.end_time + 0.06;
  for (const auto& sg : burst_segments(*b.record)) {
    from = std::min(from, sg.from - 0.05);
    to = std::max(to, sg.to + 0.05);
  }
  from = std::max(0.0, from);
  // The end may pass the recording's duration by a little when the last byte's block is the final
  // one: with both at 3.60 s, to is 3.62. Callers that print or cut by it have to allow for that.
  to = std::min(std::max(duration, b.end_time + 0.02), to);
  // Keeps the stretch longer than zero, which the time axis divides by.
  if (!(to > from)) to = from + 0.1;
  return {from, to};
}

std::vector<nominal_tone> nominal_tones(const json& r) {
  // The measured FSK standard when there is one; the record's own says only "fsk" or "dtmf".
  std::string standard = r.value("standard", "");
  if (const auto d = r.find("diagnostics"); standard != "dtmf" && d != r.end() && d->is_object() && d->contains("standard"))
    standard = value_text((*d)["standard"]);
  const std::vector<nominal_tone> bell{{1200, "mark 1200 Hz (Bell 202)", true}, {2200, "space 2200 Hz (Bell 202)", true}};
  const std::vector<nominal_tone> v23{{1300, "mark 1300 Hz (V.23)", false}, {2100, "space 2100 Hz (V.23)", false}};
  if (standard == "bell202") return bell;
  if (standard == "v23") return v23;
  // Only the highest tone of each group has a label, which then names the whole group. The flag
  // here merely picks one of the two line styles: rows take the first, columns the second.
  if (standard == "dtmf")
    return {{697, "", true},  {770, "", true},  {852, "", true},  {941, "DTMF rows 697-941 Hz", true},
            {1209, "", false}, {1336, "", false}, {1477, "", false}, {1633, "DTMF columns 1209-1633 Hz", false}};
  // The standard is not known, so both pairs are drawn and the reader can see which one the energy
  // follows.
  std::vector<nominal_tone> both = bell;
  both.insert(both.end(), v23.begin(), v23.end());
  return both;
}

// index counts from 1, as it does in the headings and ids, and must be between 1 and the number of
// bursts; it is not checked. The burst's record must be set, since it is dereferenced at once.
std::string burst_panel(const call_view& v, std::size_t index, const call_audio& audio, bool draw_spectrogram) {
  const auto& b = v.bursts[index - 1];
  const json& r = *b.record;
  // Any status other than "ok" is shown as failed and given a cause.
  const bool ok = b.status == "ok";
  std::string s;
  s += "<section class=\"burst " + std::string(ok ? "ok" : "failed") + "\" id=\"burst-" + std::to_string(index) +
       "\" data-t=\"" + fixed(b.time, 2) + "\" data-status=\"" + html_text(b.status) + "\">\n";
  s += "<h3>Caller ID " + std::to_string(index) + " at " + fixed(b.time, 2) + " s: <span class=\"status\">" +
       html_text(b.status) + "</span></h3>\n<div class=\"burst-body\">\n<div class=\"burst-text\">\n";
  if (!ok) {
    const auto verdict = judge_burst(r);
    s += "<p class=\"cause\"><strong>Likeliest cause: <span class=\"cause-name\">" + html_text(verdict.cause) +
         "</span>.</strong> " + html_text(verdict.detail) + "</p>\n";
  }
  if (draw_spectrogram && audio.has_audio()) {
    // The stretch the spectrogram shows, to listen to.
    const auto [from, to] = burst_extent(b, v.duration);
    // An empty clip means there is nothing to play, so the player is left out but the rest of the
    // panel stays.
    const std::string clip = audio.recorded_clip(from, to, kBurstBitsPerSecond);
    if (!clip.empty())
      s += "<p class=\"listen\">Listen (as recorded, " + fixed(from, 2) + "\u2013" + fixed(std::min(to, v.duration), 2) +
           " s): <audio class=\"burst-audio\" controls=\"controls\" preload=\"metadata\" data-from=\"" +
           fixed(from, 3) + "\" data-to=\"" + fixed(std::min(to, v.duration), 3) + "\" src=\"" + clip + "\"></audio></p>\n";
  }
  s += "<table class=\"fields\"><caption>Decoded fields</caption>\n";
  // A record whose fields are missing, not an object or empty gets the single row "none", so the
  // table is never blank.
  if (const auto f = r.find("fields"); f != r.end() && f->is_object() && !f->empty()) {
    for (auto it = f->begin(); it != f->end(); ++it) {
      const shown_value shown = field_value(it.key(), *it);
      // data-value holds the value as recorded while the cell shows the readable form. The bdi
      // element keeps right-to-left text in a name from reordering what stands around it.
      s += "<tr><th scope=\"row\">" + html_text(field_label(it.key())) + "</th><td class=\"field" +
           (shown.flagged ? " flagged" : "") + "\" data-key=\"" + html_text(it.key()) + "\" data-value=\"" +
           html_text(value_text(*it)) + "\"><bdi>" + html_text(shown.text) + "</bdi>" +
           (shown.flag.empty() ? "" : " <span class=\"flag\">" + html_text(shown.flag) + "</span>") + "</td></tr>\n";
    }
  } else {
    s += "<tr><td colspan=\"2\">none</td></tr>\n";
  }
  s += "</table>\n<table class=\"message\"><caption>Message</caption>\n";
  // This list fixes the order of the rows. Members the record lacks are skipped, and members not
  // named here do not appear in this table.
  for (const char* k : {"standard", "type", "status", "checksum_ok", "time", "end_time", "extra_bytes", "skipped_bytes",
                        "keys", "bytes"}) {
    const auto it = r.find(k);
    if (it == r.end()) continue;
    const shown_value shown = message_value(k, *it);
    s += "<tr><th scope=\"row\">" + html_text(message_label(k)) + "</th><td class=\"msg" +
         (shown.flagged ? " flagged" : "") + "\" data-key=\"" + k + "\" data-value=\"" + html_text(value_text(*it)) +
         "\">" + html_text(shown.text) + "</td></tr>\n";
  }
  s += "</table>\n";
  const auto d = r.find("diagnostics");
  const bool has_diagnostics = d != r.end() && d->is_object();
  if (has_diagnostics) {
    std::vector<diag_row> rows;
    // Copied because the record is const and keys has to be taken out before flattening; left in,
    // each key would add a long group of rows here as well as its row in key_table.
    json rest = *d;
    rest.erase("keys");  // a caller ID sent as keys: one row per key, below
    flatten(rest, "", rows);
    // Diagnostics that hold nothing but keys leave no rows, and then no empty table is written.
    if (!rows.empty()) {
      s += "<table class=\"diagnostics\"><caption>Diagnostics (measured on the recorded audio)</caption>\n";
      for (const auto& row : rows)
        s += "<tr><th scope=\"row\">" + html_text(row.label) + "</th><td class=\"diag\" data-key=\"" +
             html_text(row.key) + "\">" + html_text(row.value) + "</td><td class=\"unit\">" + html_text(row.unit) +
             "</td></tr>\n";
      s += "</table>\n";
    }
  } else {
    s += "<p class=\"note\">No burst diagnostics in this analysis.</p>\n";
  }
  s += "</div>\n";
  // The caller decides this for each burst. Without the drawing the panel has no audio player
  // either, as both depend on the same flag.
  if (draw_spectrogram)
    s += spectrogram_svg(b, index, audio, v.duration);
  else
    s += "<p class=\"note\">Spectrogram left out: a page draws those of its first " +
         std::to_string(kMaxSpectrograms) + " bursts.</p>\n";
  s += "</div>\n";
  // d may be used only under has_diagnostics, as it can be the end iterator. The wide key table
  // comes after the burst-body element is closed, so it stands below the text and the plot rather
  // than beside them.
  if (has_diagnostics)
    if (const auto keys = d->find("keys"); keys != d->end() && keys->is_array()) s += key_table(*keys);
  s += "</section>\n";
  return s;
}

}  // namespace tessic::report
