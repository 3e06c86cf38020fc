#include "host/report/timeline_svg.h"

#include "host/report/html_text.h"
#include "host/report/label_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessic::report {
namespace {

constexpr double kLane = 14.0;      // height of one label lane
constexpr double kWave = 110.0;     // height of one outline panel
constexpr double kTitle = 16.0;     // row title band above each outline panel
constexpr double kCharWidth = 6.7;  // 11 px monospace: 0.6 em, rounded up
constexpr int kMaxLanes = 6;

using geo = timeline_geometry;

std::string num(double v) { return fixed(v, 1); }

// A peak sample value in dB against full scale, at least the scale's floor.
double peak_db(int v) {
  const double a = std::abs(static_cast<double>(v));
  return a <= 0.0 ? geo::kFloorDb : std::max(geo::kFloorDb, 20.0 * std::log10(a / 32768.0));
}

struct labelled {
  double time;
  std::string text;     // shown
  std::string tooltip;  // <title>
  std::string cls;      // class of the marker group
  std::string data;     // extra data attributes, already escaped
};

// Markers with labels in lanes from y downwards; returns the lanes used.
// Marker lines (in the zoomed layer) run from line_top to line_bottom.
struct label_row {
  std::vector<labelled> items;
  std::vector<label_place> places;
  int lanes = 0;
};

label_row layout_row(std::vector<labelled> items, const geo& g) {
  label_row row;
  std::vector<label_request> req;
  for (const auto& it : items) req.push_back({g.x(it.time), label_width(it.text)});
  row.places = place_labels(req, geo::kLeft, geo::kRight, kMaxLanes, 3.0);
  row.lanes = std::max(1, lanes_used(row.places));
  row.items = std::move(items);
  return row;
}

// Tick step: the first of these giving at least 80 px between ticks.
double tick_step(double duration) {
  static constexpr std::array<double, 19> steps{0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800,
                                                3600, 7200, 14400, 43200};
  for (const double s : steps)
    if ((geo::kRight - geo::kLeft) * s / duration >= 80.0) return s;
  return steps.back();
}

// The outline polygon of one envelope inside [top, top + kWave].
std::string outline(const audio_envelope& e, double top, const char* cls) {
  if (e.low.empty()) return {};
  const double mid = top + kWave / 2.0;
  const double half = kWave / 2.0 - 2.0;
  const auto y = [&](double db, double sign) { return mid - sign * half * (db - geo::kFloorDb) / -geo::kFloorDb; };
  const double step = (geo::kRight - geo::kLeft) / static_cast<double>(e.low.size());
  std::string pts;
  pts.reserve(e.low.size() * 24);
  for (std::size_t c = 0; c < e.high.size(); ++c) {
    const double x = geo::kLeft + (static_cast<double>(c) + 0.5) * step;
    pts += num(x) + "," + num(y(e.high[c] > 0 ? peak_db(e.high[c]) : geo::kFloorDb, 1.0)) + " ";
  }
  for (std::size_t c = e.low.size(); c-- > 0;) {
    const double x = geo::kLeft + (static_cast<double>(c) + 0.5) * step;
    pts += num(x) + "," + num(y(e.low[c] < 0 ? peak_db(e.low[c]) : geo::kFloorDb, -1.0)) + " ";
  }
  pts.pop_back();
  return "<polygon class=\"" + std::string(cls) + "\" points=\"" + pts + "\"/>\n";
}

// The dBFS scale of an outline panel, in the left margin, with grid lines.
std::string level_scale(double top) {
  std::string s;
  const double mid = top + kWave / 2.0;
  const double half = kWave / 2.0 - 2.0;
  for (const double db : {0.0, -20.0, -40.0}) {
    for (const double sign : {1.0, -1.0}) {
      const double y = mid - sign * half * (db - geo::kFloorDb) / -geo::kFloorDb;
      s += "<line class=\"grid\" x1=\"" + num(geo::kLeft) + "\" x2=\"" + num(geo::kRight) + "\" y1=\"" + num(y) +
           "\" y2=\"" + num(y) + "\"/>";
      s += "<text class=\"scale\" x=\"" + num(geo::kLeft - 4) + "\" y=\"" + num(y + 4) + "\">" + fixed(db, 0) +
           "</text>\n";
    }
  }
  s += "<line class=\"grid mid\" x1=\"" + num(geo::kLeft) + "\" x2=\"" + num(geo::kRight) + "\" y1=\"" + num(mid) +
       "\" y2=\"" + num(mid) + "\"/>";
  s += "<text class=\"scale\" x=\"" + num(geo::kLeft - 4) + "\" y=\"" + num(mid + 4) + "\">" +
       fixed(geo::kFloorDb, 0) + "</text>\n";
  return s;
}

// Line state spans from the line events: off hook from hook-off to the next
// hook-on, line reset or plug-out; on hook from plug-in, hook-on, ringing or
// a line reset until the handset is lifted or the device removed.
struct span {
  double from, to;
  bool off_hook;
};
std::vector<span> hook_spans(const call_view& v) {
  std::vector<span> out;
  enum { unplugged, on, off } state = unplugged;
  double since = 0.0;
  const auto change = [&](double t, decltype(state) next) {
    if (next == state) return;
    if (state != unplugged && t > since) out.push_back({since, t, state == off});
    state = next;
    since = t;
  };
  for (const auto& e : v.line_events) {
    if (e.name == "plug-out") change(e.time, unplugged);
    else if (e.name == "hook-off") change(e.time, state == unplugged ? unplugged : off);
    else if (e.name == "plug-in" || e.name == "hook-on" || e.name == "line-reset") change(e.time, on);
    else if ((e.name == "ring" || e.name == "ring-cancel") && state == unplugged) change(e.time, unplugged);
  }
  change(v.duration, unplugged);
  return out;
}

std::string burst_label(const call_view::burst& b) {
  std::string text = "caller ID " + b.status;
  if (const auto f = b.record->find("fields"); f != b.record->end() && f->is_object()) {
    for (const char* k : {"number", "number_absence", "name", "name_absence"})
      if (const auto v = f->find(k); v != f->end()) text += " " + value_text(*v);
  }
  return text;
}

}  // namespace

double label_width(const std::string& utf8) { return static_cast<double>(text_length(utf8)) * kCharWidth + 2.0; }

std::string timeline_svg(const call_view& v, const call_audio& audio) {
  const geo g{std::max(v.duration, 0.02)};

  std::vector<labelled> line_items;
  for (const auto& e : v.line_events)
    line_items.push_back({e.time, e.name, e.name + " at " + fixed(e.time, 2) + " s", "line-event",
                          "data-name=\"" + html_text(e.name) + "\""});
  std::vector<labelled> cid_items;
  for (std::size_t i = 0; i < v.bursts.size(); ++i) {
    const auto& b = v.bursts[i];
    cid_items.push_back({b.time, burst_label(b),
                         "caller ID " + b.status + " from " + fixed(b.time, 2) + " to " + fixed(b.end_time, 2) + " s",
                         std::string("burst ") + (b.status == "ok" ? "ok" : "failed"),
                         "data-end=\"" + fixed(b.end_time, 2) + "\" data-burst=\"" + std::to_string(i + 1) + "\""});
  }
  std::vector<labelled> key_items;
  for (const auto& k : v.keys)
    key_items.push_back({k.time, k.key, "key " + k.key + " at " + fixed(k.time, 2) + " s", "dtmf",
                         "data-key=\"" + html_text(k.key) + "\""});
  const label_row line_row = layout_row(std::move(line_items), g);
  const label_row cid_row = layout_row(std::move(cid_items), g);
  const label_row key_row = layout_row(std::move(key_items), g);

  // Rows from the top.
  const double line_top = 6.0;
  const double rec_top = line_top + line_row.lanes * kLane + 8.0 + kTitle;
  const double agc_top = rec_top + kWave + kTitle;
  const double cid_top = agc_top + kWave + 10.0;
  const double cid_labels = cid_top + 12.0;
  const double key_top = cid_labels + cid_row.lanes * kLane + 8.0;
  const double key_labels = key_top + 10.0;
  const double axis_top = key_labels + key_row.lanes * kLane + 6.0;
  const double height = axis_top + 40.0;

  std::string s;
  s.reserve(160000);
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"timeline\" class=\"timeline\" width=\"" + num(geo::kWidth) +
       "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(geo::kWidth) + " " + num(height) +
       "\" data-x0=\"" + num(geo::kLeft) + "\" data-x1=\"" + num(geo::kRight) + "\" data-duration=\"" +
       fixed(v.duration, 5) + "\" role=\"img\" aria-label=\"Timeline of the call\">\n";
  s += "<defs><clipPath id=\"plot-clip\"><rect x=\"" + num(geo::kLeft) + "\" y=\"0\" width=\"" +
       num(geo::kRight - geo::kLeft) + "\" height=\"" + num(height) + "\"/></clipPath>";
  // Labels may reach a little into the margins (the first tick's label is centred on the plot's edge).
  s += "<clipPath id=\"label-clip\"><rect x=\"" + num(geo::kLeft - 30.0) + "\" y=\"0\" width=\"" +
       num(geo::kRight - geo::kLeft + 46.0) + "\" height=\"" + num(height) + "\"/></clipPath>";
  s += "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
       "<rect width=\"6\" height=\"6\" class=\"masked-bg\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" "
       "class=\"masked-line\"/></pattern></defs>\n";

  // Row titles in the left margin and above the outline panels.
  const auto title = [&](double y, const std::string& text) {
    s += "<text class=\"row-title\" x=\"4\" y=\"" + num(y) + "\">" + html_text(text) + "</text>\n";
  };
  title(line_top + 10.0, "line");
  title(cid_top + 10.0, "caller ID");
  title(key_top + 9.0, "DTMF");
  title(rec_top + kWave / 2.0 - 4.0, "recorded");
  title(agc_top + kWave / 2.0 - 4.0, "after AGC");
  s += "<text class=\"unit\" x=\"4\" y=\"" + num(rec_top + kWave / 2.0 + 10.0) + "\">dBFS</text>";
  s += "<text class=\"unit\" x=\"4\" y=\"" + num(agc_top + kWave / 2.0 + 10.0) + "\">dBFS</text>\n";
  s += level_scale(rec_top);
  s += level_scale(agc_top);

  // Everything placed in time goes in the layer the zoom script scales.
  s += "<g clip-path=\"url(#plot-clip)\"><g id=\"zoom-layer\">\n";
  for (const auto& sp : hook_spans(v)) {
    const double x = g.x(sp.from);
    s += std::string("<rect class=\"") + (sp.off_hook ? "off-hook" : "on-hook") + "\" data-from=\"" +
         fixed(sp.from, 2) + "\" data-to=\"" + fixed(sp.to, 2) + "\" x=\"" + num(x) + "\" y=\"" + num(rec_top) +
         "\" width=\"" + num(std::max(g.x(sp.to) - x, 0.5)) + "\" height=\"" + num(agc_top + kWave - rec_top) +
         "\"/>\n";
  }
  for (const auto& [from, to] : v.masked) {
    const double x = g.x(from);
    const double w = std::max(g.x(to) - x, 1.0);
    s += "<rect class=\"masked\" data-from=\"" + fixed(from, 3) + "\" data-to=\"" + fixed(to, 3) + "\" x=\"" +
         num(x) + "\" y=\"" + num(agc_top) + "\" width=\"" + num(w) + "\" height=\"" + num(kWave) + "\"/>";
    s += "<rect class=\"masked\" x=\"" + num(x) + "\" y=\"" + num(key_top) + "\" width=\"" + num(w) +
         "\" height=\"10\"/>\n";
  }
  // Time grid.
  const double step = tick_step(g.duration);
  const int decimals = step < 1.0 ? 1 : 0;
  std::vector<double> ticks;
  for (long k = 0; static_cast<double>(k) * step <= v.duration + 1e-9; ++k) ticks.push_back(static_cast<double>(k) * step);
  for (const double t : ticks)
    s += "<line class=\"grid\" vector-effect=\"non-scaling-stroke\" x1=\"" + num(g.x(t)) + "\" x2=\"" + num(g.x(t)) +
         "\" y1=\"" + num(rec_top) + "\" y2=\"" + num(axis_top) + "\"/>";
  s += "\n";
  // Burst spans: across the outlines, and as a bar in their row.
  for (std::size_t i = 0; i < cid_row.items.size(); ++i) {
    const auto& b = v.bursts[i];
    const auto& it = cid_row.items[i];
    const double x = g.x(b.time);
    // The span from the carrier notice to the block of the last byte, at least 3 px to be seen.
    const double w = std::max(g.x(b.end_time + 0.02) - x, 3.0);
    s += "<g class=\"" + it.cls + "\" data-t=\"" + fixed(b.time, 2) + "\" " + it.data + "><title>" +
         html_text(it.tooltip) + "</title>";
    s += "<rect class=\"burst-band\" x=\"" + num(x) + "\" y=\"" + num(rec_top) + "\" width=\"" + num(w) +
         "\" height=\"" + num(agc_top + kWave - rec_top) + "\"/>";
    // The burst's parts as measured (seizure, mark, message), behind the decoded span.
    for (const auto& seg : burst_segments(*b.record)) {
      const double sx = g.x(seg.from);
      s += "<rect class=\"segment " + seg.name + "\" data-from=\"" + fixed(seg.from, 4) + "\" data-to=\"" +
           fixed(seg.to, 4) + "\" x=\"" + num(sx) + "\" y=\"" + num(cid_top - 2.0) + "\" width=\"" +
           num(std::max(g.x(seg.to) - sx, 0.5)) + "\" height=\"14\"><title>" + (seg.name == "key" ? "key " + html_text(seg.label) : seg.name) + " " +
           fixed(seg.from, 3) + " to " + fixed(seg.to, 3) + " s</title></rect>";
    }
    s += "<rect class=\"burst-bar mk\" x=\"" + num(x) + "\" y=\"" + num(cid_top + 2.0) + "\" width=\"" + num(w) +
         "\" height=\"6\"/></g>\n";
  }
  s += outline(audio.recorded_envelope(), rec_top, "env recorded");
  s += outline(audio.levelled_envelope(), agc_top, "env levelled");
  for (const auto& it : line_row.items) {
    const double x = g.x(it.time);
    s += "<g class=\"marker " + it.cls + "\" data-t=\"" + fixed(it.time, 2) + "\" " + it.data + "><title>" +
         html_text(it.tooltip) + "</title><line class=\"mk\" vector-effect=\"non-scaling-stroke\" x1=\"" + num(x) +
         "\" x2=\"" + num(x) + "\" y1=\"" + num(line_top) + "\" y2=\"" + num(axis_top) + "\"/></g>\n";
  }
  for (const auto& it : key_row.items) {
    const double x = g.x(it.time);
    s += "<g class=\"marker " + it.cls + "\" data-t=\"" + fixed(it.time, 2) + "\" " + it.data + "><title>" +
         html_text(it.tooltip) + "</title><line class=\"mk\" vector-effect=\"non-scaling-stroke\" x1=\"" + num(x) +
         "\" x2=\"" + num(x) + "\" y1=\"" + num(key_top) + "\" y2=\"" + num(key_top + 10.0) + "\"/></g>\n";
  }
  s += "</g></g>\n";
  // The panels' titles over the shading that runs behind them.
  s += "<text class=\"panel-title\" x=\"" + num(geo::kLeft) + "\" y=\"" + num(rec_top - 4) +
       "\">as recorded: peak level per pixel column, positive peaks up, negative down</text>\n";
  s += "<text class=\"panel-title\" x=\"" + num(geo::kLeft) + "\" y=\"" + num(agc_top - 4) + "\">after the AGC" +
       std::string(!audio.has_audio() ? " (no audio)" : v.masked.empty() ? "" : ", as stored: DTMF spans silenced") +
       "</text>\n";

  // Labels: outside the scaled layer (text is not stretched), moved by the
  // zoom script with their markers: x = offset + zoom * data-mx + data-dx.
  s += "<g clip-path=\"url(#label-clip)\">\n";
  const auto labels = [&](const label_row& row, double top, const char* cls) {
    for (std::size_t i = 0; i < row.items.size(); ++i) {
      const auto& p = row.places[i];
      if (p.lane < 0) continue;  // no room: the marker's tooltip and the event table have it
      const double mx = g.x(row.items[i].time);
      s += std::string("<text class=\"zl label ") + cls + "\" data-mx=\"" + num(mx) + "\" data-dx=\"" +
           num(p.left - mx) + "\" x=\"" + num(p.left) + "\" y=\"" + num(top + p.lane * kLane + 10.0) + "\">" +
           html_text(row.items[i].text) + "</text>\n";
    }
  };
  labels(line_row, line_top, "line-label");
  labels(cid_row, cid_labels, "burst-label");
  labels(key_row, key_labels, "key-label");
  // Time axis labels, moved like the others.
  for (const double t : ticks) {
    const double x = g.x(t);
    const std::string text = clock_text(t, decimals);
    s += "<text class=\"zl tick\" data-mx=\"" + num(x) + "\" data-dx=\"0\" x=\"" + num(x) + "\" y=\"" +
         num(axis_top + 14.0) + "\">" + text + "</text>";
  }
  s += "\n</g>\n";
  s += "<line class=\"axis\" x1=\"" + num(geo::kLeft) + "\" x2=\"" + num(geo::kRight) + "\" y1=\"" + num(axis_top) +
       "\" y2=\"" + num(axis_top) + "\"/>\n";
  const char* unit = v.duration < 120.0 ? "time (s)" : v.duration < 3600.0 ? "time (m:ss)" : "time (h:mm:ss)";
  s += "<text class=\"axis-title\" x=\"" + num((geo::kLeft + geo::kRight) / 2.0) + "\" y=\"" + num(axis_top + 32.0) +
       "\">" + unit + "</text>\n";
  s += "</svg>\n";
  return s;
}

}  // namespace tessic::report
