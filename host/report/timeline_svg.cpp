#include "host/report/timeline_svg.h"

#include "host/report/call_list.h"
#include "host/report/html_text.h"
#include "host/report/label_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessic::report {
namespace {

constexpr double kLane = 14.0;      // height of one label lane
constexpr double kWave = 100.0;     // height of one level panel
constexpr double kGain = 64.0;      // height of the AGC's gain panel
constexpr double kTitle = 16.0;     // row title band above each panel
constexpr double kCharWidth = 6.7;  // 11 px monospace: 0.6 em, rounded up
constexpr double kGainLowDb = -20.0;  // the gain panel's scale
constexpr double kGainHighDb = 40.0;
// Lanes per row of labels: enough for a call's few events side by side,
// few enough that a crowded stretch does not stack into columns.
constexpr int kCallLanes = 2;
constexpr int kLineLanes = 3;
constexpr int kBurstLanes = 2;
constexpr int kKeyLanes = 2;
// A row of detail labels (line events, bursts, keys) shows at a zoom level
// only when at least this share of them has room there: a row in which most
// labels are missing reads as noise; the calls' own row gives the overview.
constexpr double kShownShare = 0.75;

using geo = timeline_geometry;

std::string num(double v) { return fixed(v, 1); }

struct labelled {
  double time;
  std::string text;     // shown
  std::string tooltip;  // <title>
  std::string cls;      // class of the marker group
  std::string data;     // extra data attributes, already escaped
};

// A label's lane and offset from its marker at each zoom level (zoom 2^L);
// lane -1 where it is not shown.
struct zoomed_place {
  std::array<int, geo::kZoomLevels> lane;
  std::array<double, geo::kZoomLevels> dx;
  bool shown_anywhere() const {
    return std::any_of(lane.begin(), lane.end(), [](int l) { return l >= 0; });
  }
};

// The markers' positions at zoom level L, in the layer scaled about the
// plot's left edge (the view's offset moves all of them alike, so a layout
// without overlaps there has none at any pan).
std::vector<label_request> zoomed_requests(const std::vector<labelled>& items, const geo& g, int level,
                                           bool brief = false) {
  const double z = std::ldexp(1.0, level);
  std::vector<label_request> req;
  for (const auto& it : items)
    req.push_back({geo::kLeft + z * (g.x(it.time) - geo::kLeft), label_width(brief ? it.tooltip : it.text)});
  return req;
}

double zoomed_right(int level) { return geo::kLeft + std::ldexp(1.0, level) * (geo::kRight - geo::kLeft); }

void record(zoomed_place& p, int level, const label_place& place, double marker_x) {
  p.lane[static_cast<std::size_t>(level)] = place.lane;
  p.dx[static_cast<std::size_t>(level)] = place.left - marker_x;
}

struct label_row {
  std::vector<labelled> items;
  std::vector<zoomed_place> places;
  int lanes = 0;
};

label_row layout_row(std::vector<labelled> items, const geo& g, int max_lanes) {
  label_row row;
  row.places.resize(items.size());
  for (int level = 0; level < geo::kZoomLevels; ++level) {
    const auto req = zoomed_requests(items, g, level);
    auto places = place_labels(req, geo::kLeft, zoomed_right(level), max_lanes, 3.0);
    const auto placed = static_cast<double>(std::count_if(places.begin(), places.end(), [](const label_place& p) { return p.lane >= 0; }));
    if (placed < kShownShare * static_cast<double>(places.size()))
      for (auto& p : places) p.lane = -1;
    for (std::size_t i = 0; i < items.size(); ++i) record(row.places[i], level, places[i], req[i].x);
    row.lanes = std::max(row.lanes, lanes_used(places));
  }
  row.lanes = std::max(1, row.lanes);
  row.items = std::move(items);
  return row;
}

// The calls' row: each call's full label, or its number alone (the brief
// text is carried in the item's tooltip member while laying out).
struct call_row {
  std::vector<labelled> items;
  std::vector<zoomed_place> full, brief;
  std::vector<std::string> brief_text;
  int lanes = 0;
};

// Where a stretch of columns is drawn, and which of its columns are left to
// another drawing (drawn at the floor, or not at all).
struct column_span {
  double x_from = geo::kLeft, x_to = geo::kRight;
  const std::vector<bool>* skip = nullptr;
  bool skipped(std::size_t c) const { return skip && (*skip)[c]; }
};

// A level panel: the RMS level of each column as an area from the floor
// up, over the peak level drawn lighter behind it, in [top, top + kWave].
double level_y(double db, double top) {
  const double v = (std::clamp(db, geo::kFloorDb, 0.0) - geo::kFloorDb) / -geo::kFloorDb;
  return top + kWave - 2.0 - v * (kWave - 4.0);
}

// Drawn in detail, a stretch's points are in column units (column c at x =
// c) under a transform to its place: whole numbers where plot units would
// need three decimals to keep their place at 256x.
std::string column_transform(const column_span& where, std::size_t columns) {
  const double step = (where.x_to - where.x_from) / static_cast<double>(columns);
  return " transform=\"translate(" + fixed(where.x_from + step / 2.0, 3) + " 0) scale(" + fixed(step, 6) + " 1)\"";
}

std::string level_area(const audio_envelope& e, double top, const std::string& cls, bool peak,
                       const column_span& where = {}, bool detail = false) {
  if (e.low.empty()) return {};
  const double step = (where.x_to - where.x_from) / static_cast<double>(e.low.size());
  const double floor_y = level_y(geo::kFloorDb, top);
  const auto x_of = [&](double c) { return detail ? num(c) : num(where.x_from + (c + 0.5) * step); };
  std::string pts = x_of(-0.5) + "," + num(floor_y);
  pts.reserve(e.low.size() * 12);
  for (std::size_t c = 0; c < e.low.size(); ++c) {
    double db = e.rms_db[c];
    if (peak) {
      const double a = std::max(std::abs(static_cast<double>(e.low[c])), std::abs(static_cast<double>(e.high[c])));
      db = a > 0.0 ? 20.0 * std::log10(a / 32768.0) : geo::kFloorDb;
    }
    if (where.skipped(c) || !std::isfinite(db)) db = geo::kFloorDb;
    // One point per column, at its centre: at one column a pixel the steps would not show.
    pts += " " + (detail ? std::to_string(c) : x_of(static_cast<double>(c))) + "," + num(level_y(db, top));
  }
  pts += " " + x_of(static_cast<double>(e.low.size()) - 0.5) + "," + num(floor_y);
  return "<polygon class=\"" + cls + "\"" + (detail ? " display=\"none\"" + column_transform(where, e.low.size()) : "") +
         " points=\"" + pts + "\"/>\n";
}

// The gain the AGC applied in each column: its RMS level after against
// before, where both stand above the floor (silence, and a span the AGC
// silenced, have none). Drawn as a line in [top, top + kGain].
double gain_y(double db, double top) {
  return top + kGain - 2.0 - (std::clamp(db, kGainLowDb, kGainHighDb) - kGainLowDb) / (kGainHighDb - kGainLowDb) * (kGain - 4.0);
}

std::string gain_line(const audio_envelope& before, const audio_envelope& after, double top, const std::string& cls,
                      const column_span& where = {}, bool detail = false) {
  if (before.rms_db.empty() || after.rms_db.size() != before.rms_db.size()) return {};
  const double step = (where.x_to - where.x_from) / static_cast<double>(before.rms_db.size());
  std::string d;
  bool pen_down = false;
  for (std::size_t c = 0; c < before.rms_db.size(); ++c) {
    const double a = before.rms_db[c], b = after.rms_db[c];
    if (where.skipped(c) || !(a > geo::kFloorDb) || !(b > geo::kFloorDb)) {
      pen_down = false;
      continue;
    }
    const std::string x = detail ? std::to_string(c) : num(where.x_from + (static_cast<double>(c) + 0.5) * step);
    d += (pen_down ? " L" : (d.empty() ? "M" : " M")) + x + " " + num(gain_y(b - a, top));
    pen_down = true;
  }
  if (d.empty()) return {};
  // The stroke keeps its width however the zoom stretches the line.
  return "<path class=\"" + cls + "\" vector-effect=\"non-scaling-stroke\"" +
         (detail ? " display=\"none\"" + column_transform(where, before.rms_db.size()) : "") + " d=\"" + d + "\"/>\n";
}

// Calls drawn in detail once the view is zoomed in: each call in columns of
// whole 20 ms blocks, as fine as kDetailColumns for all of them allows, and
// only when that is finer than the overview's columns (a short recording's
// overview already is).
constexpr std::size_t kDetailColumns = 4096;

struct detail_span {
  std::size_t first_block, last_block, columns;
  double from, to;  // seconds
  std::size_t c0, c1;  // the overview's columns whose centres fall inside
};

std::vector<detail_span> detail_spans(const std::vector<call_span>& calls, const call_audio& audio, double duration) {
  std::vector<detail_span> out;
  const std::size_t blocks = audio.blocks();
  const std::size_t columns = audio.recorded_envelope().low.size();
  if (blocks == 0 || columns == 0 || audio.levelled_blocks() != blocks || duration <= 0.0) return out;
  constexpr double kBlockSeconds = static_cast<double>(block_levels::kBlock) / 8000.0;
  std::size_t total = 0;
  for (const auto& c : calls) {
    const auto first = std::min(blocks, static_cast<std::size_t>(std::floor(c.from / kBlockSeconds)));
    const auto last = std::min(blocks, static_cast<std::size_t>(std::ceil(c.to / kBlockSeconds)) + 1);
    if (last > first) {
      out.push_back({first, last, 0, first * kBlockSeconds, std::min(duration, last * kBlockSeconds), 0, 0});
      total += last - first;
    }
  }
  const std::size_t per_column = std::max<std::size_t>(1, (total + kDetailColumns - 1) / kDetailColumns);
  const double overview_step = duration / static_cast<double>(columns);
  if (2.0 * static_cast<double>(per_column) * kBlockSeconds > overview_step) return {};
  for (auto& d : out) {
    d.columns = (d.last_block - d.first_block + per_column - 1) / per_column;
    const auto centre_in = [&](double t) { return static_cast<std::size_t>(std::clamp(std::ceil(t / overview_step - 0.5), 0.0, static_cast<double>(columns))); };
    d.c0 = centre_in(d.from);
    d.c1 = std::max(d.c0, centre_in(d.to));
  }
  return out;
}

audio_envelope slice(const audio_envelope& e, std::size_t c0, std::size_t c1) {
  audio_envelope out;
  out.low.assign(e.low.begin() + static_cast<std::ptrdiff_t>(c0), e.low.begin() + static_cast<std::ptrdiff_t>(c1));
  out.high.assign(e.high.begin() + static_cast<std::ptrdiff_t>(c0), e.high.begin() + static_cast<std::ptrdiff_t>(c1));
  out.rms_db.assign(e.rms_db.begin() + static_cast<std::ptrdiff_t>(c0), e.rms_db.begin() + static_cast<std::ptrdiff_t>(c1));
  return out;
}

// The outlines and the gain: the overview across the plot, and for each call
// drawn in detail, its overview columns (shown at 1x) and its detail (shown
// zoomed in), swapped by the zoom script.
std::string outlines(const call_audio& audio, const std::vector<detail_span>& details, const geo& g, double rec_top,
                     double agc_top, double gain_top) {
  const auto& rec = audio.recorded_envelope();
  const auto& lev = audio.levelled_envelope();
  std::vector<bool> inside(rec.low.size(), false);
  for (const auto& d : details)
    for (std::size_t c = d.c0; c < d.c1; ++c) inside[c] = true;
  const column_span all{geo::kLeft, geo::kRight, &inside};
  std::string s;
  s += level_area(rec, rec_top, "env-peak recorded", true, all);
  s += level_area(rec, rec_top, "env recorded", false, all);
  s += level_area(lev, agc_top, "env-peak levelled", true, all);
  s += level_area(lev, agc_top, "env levelled", false, all);
  s += gain_line(rec, lev, gain_top, "agc-gain", all);
  const double step = (geo::kRight - geo::kLeft) / static_cast<double>(rec.low.size());
  for (const auto& d : details) {
    if (d.c1 > d.c0 && lev.low.size() == rec.low.size()) {
      const column_span part{geo::kLeft + static_cast<double>(d.c0) * step, geo::kLeft + static_cast<double>(d.c1) * step};
      const auto r = slice(rec, d.c0, d.c1), l = slice(lev, d.c0, d.c1);
      s += level_area(r, rec_top, "env-peak recorded coarse-in", true, part);
      s += level_area(r, rec_top, "env recorded coarse-in", false, part);
      s += level_area(l, agc_top, "env-peak levelled coarse-in", true, part);
      s += level_area(l, agc_top, "env levelled coarse-in", false, part);
      s += gain_line(r, l, gain_top, "agc-gain coarse-in", part);
    }
    const column_span fine{g.x(d.from), g.x(d.to)};
    const auto r = audio.recorded_detail(d.first_block, d.last_block, d.columns);
    const auto l = audio.levelled_detail(d.first_block, d.last_block, d.columns);
    // The RMS level alone: the peaks, drawn at every column, would double the detail's size.
    s += level_area(r, rec_top, "env recorded fine", false, fine, true);
    s += level_area(l, agc_top, "env levelled fine", false, fine, true);
    s += gain_line(r, l, gain_top, "agc-gain fine", fine, true);
  }
  return s;
}

// The dBFS scale of a level panel, in the left margin, with grid lines.
std::string level_scale(double top) {
  std::string s;
  for (const double db : {0.0, -20.0, -40.0, -60.0}) {
    const double y = level_y(db, top);
    s += "<line class=\"grid\" x1=\"" + num(geo::kLeft) + "\" x2=\"" + num(geo::kRight) + "\" y1=\"" + num(y) +
         "\" y2=\"" + num(y) + "\"/>";
    s += "<text class=\"scale\" x=\"" + num(geo::kLeft - 4) + "\" y=\"" + num(y + 4) + "\">" + fixed(db, 0) +
         "</text>\n";
  }
  return s;
}

std::string gain_scale(double top) {
  std::string s;
  for (const double db : {-20.0, 0.0, 20.0, 40.0}) {
    const double y = gain_y(db, top);
    s += "<line class=\"grid" + std::string(db == 0.0 ? " mid" : "") + "\" x1=\"" + num(geo::kLeft) + "\" x2=\"" +
         num(geo::kRight) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
    s += "<text class=\"scale\" x=\"" + num(geo::kLeft - 4) + "\" y=\"" + num(y + 4) + "\">" +
         (db > 0 ? "+" : "") + fixed(db, 0) + "</text>\n";
  }
  return s;
}

// Tick step: the first of these giving at least 80 px between ticks.
double tick_step(double duration) {
  static constexpr std::array<double, 19> steps{0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800,
                                                3600, 7200, 14400, 43200};
  for (const double s : steps)
    if ((geo::kRight - geo::kLeft) * s / duration >= 80.0) return s;
  return steps.back();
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

call_row layout_calls(const call_view& v, const std::vector<call_span>& calls, const geo& g) {
  call_row row;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    const std::string n = std::to_string(i + 1);
    // The brief label rides in the tooltip member while laying out.
    row.items.push_back({c.from, n + " " + call_caller_text(v, c), n, "call", ""});
    row.brief_text.push_back(n);
  }
  row.full.resize(calls.size());
  row.brief.resize(calls.size());
  for (int level = 0; level < geo::kZoomLevels; ++level) {
    const auto full = zoomed_requests(row.items, g, level);
    const auto brief = zoomed_requests(row.items, g, level, true);
    // Every call with its full label, or where that leaves one out, every
    // call with its number alone: one kind of label across the row.
    auto full_places = place_labels(full, geo::kLeft, zoomed_right(level), kCallLanes, 3.0);
    std::vector<label_place> brief_places(calls.size());
    if (std::any_of(full_places.begin(), full_places.end(), [](const label_place& p) { return p.lane < 0; })) {
      brief_places = place_labels(brief, geo::kLeft, zoomed_right(level), kCallLanes, 3.0);
      for (auto& p : full_places) p.lane = -1;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      record(row.full[i], level, full_places[i], full[i].x);
      record(row.brief[i], level, brief_places[i], brief[i].x);
    }
    row.lanes = std::max({row.lanes, lanes_used(full_places), lanes_used(brief_places)});
  }
  row.lanes = std::max(1, row.lanes);
  return row;
}

// A value per zoom level, space-separated; one value when all levels share
// it (most labels keep their side and lane), which keeps a page of
// thousands of labels small.
template <typename T, typename F>
std::string list_of(const std::array<T, geo::kZoomLevels>& a, F text) {
  if (std::all_of(a.begin(), a.end(), [&](const T& v) { return text(v) == text(a[0]); })) return text(a[0]);
  std::string s;
  for (const T& v : a) s += (s.empty() ? "" : " ") + text(v);
  return s;
}
std::string list_of(const std::array<int, geo::kZoomLevels>& a) {
  return list_of(a, [](int v) { return std::to_string(v); });
}
std::string list_of(const std::array<double, geo::kZoomLevels>& a) { return list_of(a, num); }

// One label that the zoom script moves with its marker and sets in its lane
// for the zoom level: x = offset + zoom * data-mx + data-dx[level],
// y = data-top + lane * kLane + 10; hidden where its lane is -1 (data-dx
// and data-lanes hold one value for every level, or one for all).
std::string zoom_label(const std::string& text, double marker_x, const zoomed_place& p, double top, const std::string& cls) {
  const int lane = p.lane[0];
  return "<text class=\"zt label " + cls + "\" data-mx=\"" + num(marker_x) + "\" data-dx=\"" + list_of(p.dx) +
         "\" data-lanes=\"" + list_of(p.lane) + "\" data-top=\"" + num(top) + "\" x=\"" + num(marker_x + p.dx[0]) +
         "\" y=\"" + num(top + std::max(lane, 0) * kLane + 10.0) + "\"" + (lane < 0 ? " display=\"none\"" : "") + ">" +
         html_text(text) + "</text>\n";
}

}  // namespace

double label_width(const std::string& utf8) { return static_cast<double>(text_length(utf8)) * kCharWidth + 2.0; }

void write_timeline_svg(const call_view& v, const call_audio& audio, const page_sink& out) {
  const geo g{std::max(v.duration, 0.02)};
  const auto calls = find_calls(v);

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
  const call_row call_labels = layout_calls(v, calls, g);
  const label_row line_row = layout_row(std::move(line_items), g, kLineLanes);
  const label_row cid_row = layout_row(std::move(cid_items), g, kBurstLanes);
  const label_row key_row = layout_row(std::move(key_items), g, kKeyLanes);

  // Rows from the top.
  const double call_top = 6.0;
  const double call_label_top = call_top + 10.0;
  const double line_top = call_label_top + call_labels.lanes * kLane + 6.0;
  const double rec_top = line_top + line_row.lanes * kLane + 8.0 + kTitle;
  const double agc_top = rec_top + kWave + kTitle;
  const double gain_top = agc_top + kWave + kTitle;
  const double shade_bottom = gain_top + kGain;
  const double cid_top = shade_bottom + 10.0;
  const double cid_labels = cid_top + 12.0;
  const double key_top = cid_labels + cid_row.lanes * kLane + 8.0;
  const double key_labels = key_top + 10.0;
  const double axis_top = key_labels + key_row.lanes * kLane + 6.0;
  const double height = axis_top + 40.0;

  page_out s(out);
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"timeline\" class=\"timeline\" width=\"" + num(geo::kWidth) +
       "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(geo::kWidth) + " " + num(height) +
       "\" data-x0=\"" + num(geo::kLeft) + "\" data-x1=\"" + num(geo::kRight) + "\" data-duration=\"" +
       fixed(v.duration, 5) + "\" data-lane=\"" + num(kLane) + "\" role=\"img\" aria-label=\"Timeline of the recording\">\n";
  s += "<defs><clipPath id=\"plot-clip\"><rect x=\"" + num(geo::kLeft) + "\" y=\"0\" width=\"" +
       num(geo::kRight - geo::kLeft) + "\" height=\"" + num(height) + "\"/></clipPath>";
  // Labels may reach a little into the margins (the first tick's label is centred on the plot's edge).
  s += "<clipPath id=\"label-clip\"><rect x=\"" + num(geo::kLeft - 30.0) + "\" y=\"0\" width=\"" +
       num(geo::kRight - geo::kLeft + 46.0) + "\" height=\"" + num(height) + "\"/></clipPath>";
  s += "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
       "<rect width=\"6\" height=\"6\" class=\"masked-bg\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" "
       "class=\"masked-line\"/></pattern></defs>\n";

  // Row titles in the left margin and beside the panels.
  const auto title = [&](double y, const std::string& text) {
    s += "<text class=\"row-title\" x=\"4\" y=\"" + num(y) + "\">" + html_text(text) + "</text>\n";
  };
  title(call_top + 9.0, "calls");
  title(line_top + 10.0, "line");
  title(cid_top + 10.0, "caller ID");
  title(key_top + 9.0, "DTMF");
  title(rec_top + kWave / 2.0 - 4.0, "recorded");
  title(agc_top + kWave / 2.0 - 4.0, "after AGC");
  title(gain_top + kGain / 2.0 - 4.0, "AGC gain");
  s += "<text class=\"unit\" x=\"4\" y=\"" + num(rec_top + kWave / 2.0 + 10.0) + "\">dBFS</text>";
  s += "<text class=\"unit\" x=\"4\" y=\"" + num(agc_top + kWave / 2.0 + 10.0) + "\">dBFS</text>";
  s += "<text class=\"unit\" x=\"4\" y=\"" + num(gain_top + kGain / 2.0 + 10.0) + "\">dB</text>\n";
  s += level_scale(rec_top);
  s += level_scale(agc_top);
  s += gain_scale(gain_top);

  // Everything placed in time goes in the layer the zoom script scales.
  s += "<g clip-path=\"url(#plot-clip)\"><g id=\"zoom-layer\">\n";
  for (const auto& sp : hook_spans(v)) {
    const double x = g.x(sp.from);
    s += std::string("<rect class=\"") + (sp.off_hook ? "off-hook" : "on-hook") + "\" data-from=\"" +
         fixed(sp.from, 2) + "\" data-to=\"" + fixed(sp.to, 2) + "\" x=\"" + num(x) + "\" y=\"" + num(rec_top) +
         "\" width=\"" + num(std::max(g.x(sp.to) - x, 0.5)) + "\" height=\"" + num(shade_bottom - rec_top) +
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
  // Calls: one span each, from its first sign to its end.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    const double x = g.x(c.from);
    bool failed = false;
    for (const std::size_t b : c.bursts) failed = failed || v.bursts[b].status != "ok";
    s += "<g class=\"call" + std::string(failed ? " failed" : "") + "\" data-call=\"" + std::to_string(i + 1) +
         "\" data-from=\"" + fixed(c.from, 2) + "\" data-to=\"" + fixed(c.to, 2) + "\"><title>call " +
         std::to_string(i + 1) + " from " + fixed(c.from, 2) + " to " + fixed(c.to, 2) + " s: " +
         html_text(call_caller_text(v, c)) + "</title><rect class=\"call-span mk\" x=\"" + num(x) + "\" y=\"" +
         num(call_top) + "\" width=\"" + num(std::max(g.x(c.to) - x, 2.0)) + "\" height=\"8\"/></g>\n";
  }
  // Burst spans: across the panels, and as a bar in their row.
  for (std::size_t i = 0; i < cid_row.items.size(); ++i) {
    const auto& b = v.bursts[i];
    const auto& it = cid_row.items[i];
    const double x = g.x(b.time);
    // The span from the carrier notice to the block of the last byte, at least 3 px to be seen.
    const double w = std::max(g.x(b.end_time + 0.02) - x, 3.0);
    s += "<g class=\"" + it.cls + "\" data-t=\"" + fixed(b.time, 2) + "\" " + it.data + "><title>" +
         html_text(it.tooltip) + "</title>";
    s += "<rect class=\"burst-band\" x=\"" + num(x) + "\" y=\"" + num(rec_top) + "\" width=\"" + num(w) +
         "\" height=\"" + num(shade_bottom - rec_top) + "\"/>";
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
  s += outlines(audio, detail_spans(calls, audio, v.duration), g, rec_top, agc_top, gain_top);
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
       "\">as recorded: RMS level per pixel column (dark), peak level (light)</text>\n";
  s += "<text class=\"panel-title\" x=\"" + num(geo::kLeft) + "\" y=\"" + num(agc_top - 4) + "\">after the AGC" +
       std::string(!audio.has_audio() ? " (no audio)" : v.masked.empty() ? "" : ", as stored: DTMF spans silenced") +
       "</text>\n";
  s += "<text class=\"panel-title\" x=\"" + num(geo::kLeft) + "\" y=\"" + num(gain_top - 4) +
       "\">gain the AGC applied: RMS level after it against before, where both are above -60 dBFS</text>\n";

  // Labels: outside the scaled layer (text is not stretched), moved and set
  // in lanes by the zoom script.
  s += "<g clip-path=\"url(#label-clip)\">\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const double mx = g.x(calls[i].from);
    const std::string cls = "call-label\" data-call=\"" + std::to_string(i + 1);
    if (call_labels.full[i].shown_anywhere())
      s += zoom_label(call_labels.items[i].text, mx, call_labels.full[i], call_label_top, cls);
    if (call_labels.brief[i].shown_anywhere())
      s += zoom_label(call_labels.brief_text[i], mx, call_labels.brief[i], call_label_top, cls);
  }
  const auto labels = [&](const label_row& row, double top, const char* cls) {
    for (std::size_t i = 0; i < row.items.size(); ++i)
      if (row.places[i].shown_anywhere())  // otherwise the marker's tooltip and the event table have it
        s += zoom_label(row.items[i].text, g.x(row.items[i].time), row.places[i], top, cls);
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
  s.flush();
}

}  // namespace tessic::report
