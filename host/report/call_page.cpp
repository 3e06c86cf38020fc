/*
 * Turns the records of one analysis and the audio kept beside them into a single self-contained
 * XHTML page, handed piece by piece to a sink. write_call_page() reads the records into a
 * call_view, which the summary, timeline, call table, burst panels and event list then share.
 * These sections link to one another through element ids, with bursts and calls numbered from 1.
 * The inline script finds its controls by id and runs only while its text matches the hash in the
 * page's policy, so the script and the hash have to change together.
 */
#include "host/report/call_page.h"

#include "host/report/audio_clip.h"
#include "host/report/burst_panel.h"
#include "host/report/burst_verdict.h"
#include "host/report/call_list.h"
#include "host/report/field_text.h"
#include "host/report/html_text.h"
#include "host/report/page_out.h"
#include "host/report/timeline_svg.h"

namespace tessic::report {
namespace {

// The timeline's zoom: buttons, double-click (shift: out) and drag. The
// zoomed layer is scaled in x; labels move with their markers unscaled.
// Written without '<' and '&' so that the page stays well-formed XML.
constexpr const char* kZoomScript = R"JS(
(function () {
  var svg = document.getElementById('timeline');
  if (!svg) return;
  var layer = document.getElementById('zoom-layer');
  var x0 = +svg.getAttribute('data-x0'), x1 = +svg.getAttribute('data-x1');
  var duration = +svg.getAttribute('data-duration'), lane = +svg.getAttribute('data-lane');
  var ticks = svg.querySelectorAll('.zl');
  var labels = Array.prototype.map.call(svg.querySelectorAll('.zt'), function (t) {
    return {t: t, mx: +t.getAttribute('data-mx'), top: +t.getAttribute('data-top'),
            dx: t.getAttribute('data-dx').split(' ').map(Number),
            lanes: t.getAttribute('data-lanes').split(' ').map(Number)};
  });
  var fine = svg.querySelectorAll('.fine'), coarse = svg.querySelectorAll('.coarse-in');
  var shown = document.getElementById('zoom-level');
  var z = 1, a = 0, drag = null;
  function apply() {
    a = Math.max(x1 - z * x1, Math.min(x0 - z * x0, a));
    layer.setAttribute('transform', 'translate(' + a + ' 0) scale(' + z + ' 1)');
    ticks.forEach(function (t) {
      t.setAttribute('x', a + z * t.getAttribute('data-mx') + +t.getAttribute('data-dx'));
    });
    var level = Math.round(Math.log2(z));
    labels.forEach(function (l) {
      var n = l.lanes[l.lanes.length === 1 ? 0 : level];
      if (n === -1) {
        l.t.setAttribute('display', 'none');
        return;
      }
      l.t.removeAttribute('display');
      l.t.setAttribute('x', a + z * l.mx + l.dx[l.dx.length === 1 ? 0 : level]);
      l.t.setAttribute('y', l.top + n * lane + 10);
    });
    // Zoomed in, the calls' outlines in detail instead of the overview's columns.
    fine.forEach(function (e) { if (z === 1) e.setAttribute('display', 'none'); else e.removeAttribute('display'); });
    coarse.forEach(function (e) { if (z === 1) e.removeAttribute('display'); else e.setAttribute('display', 'none'); });
    shown.textContent = z + '\u00d7';
  }
  function zoom(f, px) {
    var nz = Math.max(1, Math.min(256, z * f));
    a = px - (px - a) * nz / z;
    z = nz;
    apply();
  }
  function at(e) {
    var r = svg.getBoundingClientRect();
    return (e.clientX - r.left) * svg.viewBox.baseVal.width / r.width;
  }
  // A span of the recording (seconds) in view: the largest zoom that shows
  // it whole with a margin, centred on it.
  function show(from, to) {
    var w = Math.max(to - from, 0.02) / duration * (x1 - x0);
    z = Math.max(1, Math.min(256, Math.pow(2, Math.floor(Math.log2((x1 - x0) / (w * 1.25))))));
    a = (x0 + x1) / 2 - z * (x0 + (from + to) / 2 / duration * (x1 - x0));
    apply();
  }
  document.getElementById('zoom-in').addEventListener('click', function () { zoom(2, (x0 + x1) / 2); });
  document.getElementById('zoom-out').addEventListener('click', function () { zoom(0.5, (x0 + x1) / 2); });
  document.getElementById('zoom-reset').addEventListener('click', function () { z = 1; a = 0; apply(); });
  document.querySelectorAll('a.show-span').forEach(function (link) {
    link.addEventListener('click', function () {
      show(+link.getAttribute('data-from'), +link.getAttribute('data-to'));
    });
  });
  svg.addEventListener('dblclick', function (e) { zoom(e.shiftKey ? 0.5 : 2, at(e)); });
  svg.addEventListener('pointerdown', function (e) { drag = at(e); svg.setPointerCapture(e.pointerId); });
  svg.addEventListener('pointermove', function (e) {
    if (drag === null) return;
    var p = at(e);
    a += p - drag;
    drag = p;
    apply();
  });
  svg.addEventListener('pointerup', function () { drag = null; });
  document.documentElement.setAttribute('data-zoom', 'ready');
})();
)JS";
// SHA-256 of kZoomScript, base64, as the page's policy names it. The browser
// test fails when the script runs no more (a stale hash blocks it).
constexpr const char* kZoomScriptHash = "CxWfw6qzd43lZpqrYkVRtH/0rCNPdXIgMx8sRPDcrB0=";

// Goes into the style element unescaped, so like the script it has to stay free of '<' and '&' to
// keep the page well-formed. The policy admits inline styles without a hash, so an edit here needs
// no new one. When printed, the zoom bar and the audio players are hidden, and bursts and table
// rows are kept from splitting across pages.
constexpr const char* kStyle = R"CSS(
body{font:14px/1.4 "DejaVu Sans","Liberation Sans",Arial,sans-serif;margin:16px;color:#1b1b1b;background:#fff;max-width:1232px}
h1{font-size:20px;margin:0 0 8px}
h2{font-size:16px;margin:18px 0 6px}
h3{font-size:15px;margin:0 0 6px}
.mono,h1 bdi,td.field,td.msg,td.diag{font-family:"DejaVu Sans Mono","Liberation Mono",monospace}
table{border-collapse:collapse}
th,td{text-align:left;padding:2px 10px 2px 0;vertical-align:top}
th{font-weight:600}
table.settings th,table.settings td{padding:1px 14px 1px 0}
table.settings th{font-weight:normal;color:#555}
caption{text-align:left;font-weight:600;padding:6px 0 2px}
.summary{margin:8px 0;padding:6px 10px;background:#f3f3f3;border-left:4px solid #888;overflow-wrap:anywhere}
.summary.bad{border-left-color:#c62828}
.summary.good{border-left-color:#2e7d32}
.zoombar{margin:4px 0;font-size:13px}
.zoombar button{font:inherit;padding:0 8px}
svg text{font-family:"DejaVu Sans Mono","Liberation Mono",monospace;font-size:11px;fill:#1b1b1b}
svg .row-title{font-weight:bold}
svg .panel-title{fill:#444}
svg .unit{fill:#555}
svg .scale{text-anchor:end;fill:#555}
svg .tick{text-anchor:middle}
svg .axis-title{text-anchor:middle;fill:#444}
svg .note{text-anchor:middle;fill:#777}
svg.timeline,svg.spectrogram{display:block;max-width:100%;height:auto}
svg.timeline{user-select:none;touch-action:none}
.env.recorded{fill:#3465a4}
.env.levelled{fill:#4e9a06}
.on-hook{fill:#e6eef8}
.off-hook{fill:#fde5c8}
.grid{stroke:#d0d0d0;stroke-width:0.5}
.grid.mid{stroke:#a0a0a0}
.axis{stroke:#444}
.marker.line-event line{stroke:#444;stroke-width:1;stroke-dasharray:3 3}
.marker.dtmf line{stroke:#75507b;stroke-width:2}
.burst-band{fill:#ffca28;fill-opacity:0.35}
.burst.ok .burst-bar{fill:#2e7d32}
.burst.failed .burst-bar{fill:#c62828}
.masked{fill:url(#hatch)}
.masked-bg{fill:#eeeeee}
.masked-line{stroke:#888;stroke-width:1.5}
.frame{fill:none;stroke:#444}
.tickmark{stroke:#444}
.nominal{stroke:#fff;stroke-width:1}
.nominal.bell{stroke-dasharray:6 3}
.nominal.v23{stroke-dasharray:2 2}
.event-line{stroke:#ff5252;stroke-width:1}
.segment{fill:#bbb}
.segment.seizure{fill:#90caf9}
.segment.mark{fill:#a5d6a7}
.segment.message{fill:#ffcc80}
section.burst{border-top:1px solid #ccc;padding:10px 0}
.burst-body{display:flex;gap:16px;align-items:flex-start}
.burst-text{flex:0 0 360px;min-width:0}
.burst-text table.fields,.burst-text table.message{width:100%;table-layout:fixed}
.burst-text th{white-space:nowrap}
.burst-text table.fields th,.burst-text table.message th{width:11em;overflow:hidden;text-overflow:ellipsis}
.burst-text td{overflow-wrap:anywhere}
caption{white-space:nowrap}
td.flagged,.flag{color:#c62828}
.flag{font-family:"DejaVu Sans","Liberation Sans",Arial,sans-serif;font-size:12px}
table.keys{margin-top:8px;font-size:12px}
table.keys th,table.keys td{padding:1px 8px 1px 0;white-space:nowrap}
table.keys thead th{font-weight:600;white-space:normal;vertical-align:bottom}
table.calls td,table.calls th{padding:2px 14px 2px 0;border-bottom:1px solid #e0e0e0}
table.calls td.caller{max-width:420px;overflow-wrap:anywhere}
table.calls a.failed{color:#c62828}
table.calls audio{height:28px;width:260px;display:block}
.listen audio{height:28px;width:100%;display:block}
p.listen{margin:0 0 6px}
.call-span{fill:#607d8b}
.call.failed .call-span{fill:#c62828}
.env-peak.recorded{fill:#aec3e0}
.env-peak.levelled{fill:#bcd9a0}
.agc-gain{fill:none;stroke:#ce5c00;stroke-width:1.5}
.summary bdi{overflow-wrap:anywhere}
.burst-body svg{flex:1 1 auto;min-width:0}
.cause{background:#fdecea;padding:6px 8px;margin:0 0 6px}
.status{font-family:"DejaVu Sans Mono","Liberation Mono",monospace}
section.burst.failed .status{color:#c62828}
.legend{display:flex;flex-wrap:wrap;gap:4px 18px;padding:0;margin:6px 0;list-style:none;font-size:13px}
.legend svg{vertical-align:middle;margin-right:4px}
table.events td,table.events th{padding:1px 14px 1px 0}
td.num{text-align:right;font-variant-numeric:tabular-nums}
footer{margin-top:18px;color:#666;font-size:12px}
@page{size:A4 landscape;margin:10mm}
@media print{
body{margin:0;max-width:none;font-size:11px}
.zoombar{display:none}
svg.timeline{width:100%}
section.burst,table.events tr{break-inside:avoid}
.burst-text{flex-basis:260px}
table.calls tr{break-inside:avoid}
audio,p.listen,.listen{display:none}
}
)CSS";

// inner is SVG markup and is inserted as it stands, so it must never carry text from a record;
// legend() passes literals. The drawing area is 22 by 12 units, and the icons' coordinates are
// written for that size.
std::string swatch(const std::string& inner) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"12\" viewBox=\"0 0 22 12\">" + inner +
         "</svg>";
}

// The icons reuse the timeline's CSS classes where there is one, so a colour changed in kStyle
// changes in the legend too. item() escapes neither the icon nor the text, which suits the
// literals given here but not recorded data.
std::string legend(bool masked) {
  std::string s = "<ul class=\"legend\" id=\"legend\">\n";
  const auto item = [&](const std::string& icon, const std::string& text) {
    s += "<li>" + swatch(icon) + text + "</li>\n";
  };
  item("<rect class=\"call-span\" x=\"0\" y=\"2\" width=\"22\" height=\"8\"/>", "a call (from its first sign to its end)");
  item("<rect class=\"env-peak recorded\" x=\"0\" y=\"0\" width=\"22\" height=\"12\"/><rect class=\"env recorded\" "
       "x=\"0\" y=\"5\" width=\"22\" height=\"7\"/>",
       "audio as recorded: RMS level, peak level lighter (dBFS)");
  item("<rect class=\"env-peak levelled\" x=\"0\" y=\"0\" width=\"22\" height=\"12\"/><rect class=\"env levelled\" "
       "x=\"0\" y=\"5\" width=\"22\" height=\"7\"/>",
       "audio after the AGC (dBFS)");
  item("<path class=\"agc-gain\" d=\"M0 9 L8 3 L22 5\"/>", "gain the AGC applied (dB)");
  item("<rect class=\"on-hook\" x=\"0\" y=\"0\" width=\"22\" height=\"12\" stroke=\"#bbb\"/>", "on hook");
  item("<rect class=\"off-hook\" x=\"0\" y=\"0\" width=\"22\" height=\"12\" stroke=\"#bbb\"/>", "off hook");
  item("<g class=\"marker line-event\"><line x1=\"11\" x2=\"11\" y1=\"0\" y2=\"12\"/></g>", "line event");
  item("<g class=\"burst ok\"><rect class=\"burst-bar\" x=\"0\" y=\"2\" width=\"22\" height=\"8\"/></g>",
       "caller-ID burst, valid");
  item("<g class=\"burst failed\"><rect class=\"burst-bar\" x=\"0\" y=\"2\" width=\"22\" height=\"8\"/></g>",
       "caller-ID burst, failed");
  // Three rectangles of 7, 7 and 8 units fill the 22 units of the icon, in the order in which the
  // parts of a burst are sent.
  item("<rect class=\"segment seizure\" x=\"0\" y=\"0\" width=\"7\" height=\"12\"/><rect class=\"segment mark\" "
       "x=\"7\" y=\"0\" width=\"7\" height=\"12\"/><rect class=\"segment message\" x=\"14\" y=\"0\" width=\"8\" "
       "height=\"12\"/>",
       "burst as measured: seizure, mark, message");
  item("<g class=\"marker dtmf\"><line x1=\"11\" x2=\"11\" y1=\"1\" y2=\"11\"/></g>", "DTMF key");
  // Listed only when the view has masked spans. The icon draws its own strokes, so it does not
  // depend on the hatch pattern that the .masked class refers to.
  if (masked)
    item("<rect x=\"0\" y=\"0\" width=\"22\" height=\"12\" fill=\"#eee\"/><path d=\"M0 12 L12 0 M10 12 L22 0\" "
       "stroke=\"#888\" stroke-width=\"1.5\"/>",
       "DTMF span silenced in the stored audio");
  item("<rect x=\"0\" y=\"0\" width=\"22\" height=\"12\" fill=\"#3b528b\"/><line class=\"nominal bell\" x1=\"0\" "
       "x2=\"22\" y1=\"6\" y2=\"6\"/>",
       "nominal tone, Bell 202 (spectrogram)");
  item("<rect x=\"0\" y=\"0\" width=\"22\" height=\"12\" fill=\"#3b528b\"/><line class=\"nominal v23\" x1=\"0\" "
       "x2=\"22\" y1=\"6\" y2=\"6\"/>",
       "nominal tone, V.23 (spectrogram)");
  s += "</ul>\n";
  return s;
}

// Returns markup, not plain text: values taken from the records are escaped here, and the caller
// has to insert the result without escaping it again. A recording that was not analysed gets its
// error and nothing else.
std::string summary_text(const call_view& v) {
  const json& s = *v.summary;
  if (!v.analysed) return "Not analysed: " + html_text(v.error);
  // Missing counts read as zero and a missing key string as empty, so a summary without them gives
  // "Caller ID: none. Keys: none. Carrier notices: 0."
  const std::size_t ids = s.value("caller_ids", std::size_t{0});
  const std::size_t ids_ok = s.value("caller_ids_ok", std::size_t{0});
  const std::string keys = s.value("dtmf", "");
  std::string t = "Caller ID: ";
  if (ids == 0) {
    t += "none";
  } else {
    t += std::to_string(ids) + " message" + (ids == 1 ? "" : "s") + ", " + std::to_string(ids_ok) + " valid";
    // Names one number at most, from the first valid burst that has one; a valid burst without a
    // number is passed over and the search goes on. With two messages, the first failed and the
    // second giving 5551234, the line reads "2 messages, 1 valid (number 5551234)".
    for (const auto& b : v.bursts)
      if (b.status == "ok")
        if (const auto f = b.record->find("fields"); f != b.record->end() && f->contains("number")) {
          t += " (number <bdi class=\"mono\">" + html_text(value_text((*f)["number"])) + "</bdi>)";
          break;
        }
  }
  t += ". Keys: " + (keys.empty() ? std::string("none") : "<bdi class=\"mono\">" + html_text(keys) + "</bdi>") +
       ". Carrier notices: " + std::to_string(s.value("carriers", std::size_t{0})) + ".";
  // From here on, each sentence appears only when there is something to report, and starts with
  // its own space because the text before it ends in a full stop.
  if (const std::size_t stray = s.value("stray_cid_bytes", std::size_t{0}); stray)
    t += " Caller-ID bytes outside any message: " + std::to_string(stray) + ".";
  if (s.value("truncated", false)) t += " The file is cut short: its audio ends before its header says.";
  if (const std::size_t bad = s.value("non_finite_samples", std::size_t{0}); bad)
    t += " Samples not a number or infinite, taken as silence: " + std::to_string(bad) + ".";
  if (s.contains("events_error")) t += " Analysed without the line events: " + html_text(value_text(s["events_error"])) + ".";
  return t;
}

// One row per call: where it is on the timeline (a link that zooms to it),
// its length, its caller ID or why there is none, its keys and how long the
// handset was off hook.
void call_table(page_out& s, const call_view& v, const std::vector<call_span>& calls, const call_audio& audio) {
  // Seconds of audio the rows below may still carry, spent in the order of the calls. A call that
  // does not fit is left out without ending the search: with calls of 500, 200 and 50 s, the first
  // leaves 100 s, the second is left out, and the third still fits and leaves 50 s.
  double audio_left = kMaxCallAudioSeconds;
  s += "<section id=\"calls\">\n<h2>Calls</h2>\n<table class=\"calls\" id=\"call-table\"><thead><tr>"
       "<th>call</th><th>start</th><th>length (s)</th><th>caller ID</th><th>keys</th>"
       "<th>off hook (s)</th><th class=\"listen\">listen (as recorded)</th></tr></thead><tbody>\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    const std::string n = std::to_string(i + 1);
    s += "<tr id=\"call-" + n + "\" data-call=\"" + n + "\" data-from=\"" + fixed(c.from, 2) + "\" data-to=\"" +
         fixed(c.to, 2) + "\">";
    // The script reads data-from and data-to from this link, in seconds to the millisecond, while
    // the href brings the timeline into view. Its zoom is the largest power of two, up to 256,
    // that leaves a margin: for a 40 s call in a 600 s recording, 600 / (40 x 1.25) = 12 rounds
    // down to 8, which shows 75 s.
    s += "<td><a class=\"show-span\" href=\"#timeline-section\" data-from=\"" + fixed(c.from, 3) + "\" data-to=\"" +
         fixed(c.to, 3) + "\" title=\"show the call on the timeline\">" + n + "</a></td>";
    // From 120 s on, the unit after the clock text is dropped; data-t holds plain seconds in
    // either case.
    s += "<td class=\"num start\" data-t=\"" + fixed(c.from, 2) + "\">" + clock_text(c.from, 2) +
         (c.from >= 120.0 ? "" : " s") + "</td>";
    s += "<td class=\"num length\">" + fixed(c.to - c.from, 2) + "</td>";
    s += "<td class=\"caller\">";
    if (c.bursts.empty()) s += "<span class=\"none\">none</span>";
    // One link per burst of the call, each on its own line. c.bursts holds indices from 0 into
    // v.bursts, while the anchors count from 1, hence b + 1.
    for (std::size_t k = 0; k < c.bursts.size(); ++k) {
      const std::size_t b = c.bursts[k];
      const auto& burst = v.bursts[b];
      const bool ok = burst.status == "ok";
      s += std::string(k ? "<br/>" : "") + "<a class=\"burst-link " + (ok ? "ok" : "failed") + "\" href=\"#burst-" +
           std::to_string(b + 1) + "\" data-status=\"" + html_text(burst.status) + "\">";
      if (ok) {
        // A span holding just this burst makes call_caller_text() describe this message. Given the
        // whole call, it would return the first valid message's text for each of the links.
        call_span one;
        one.bursts = {b};
        s += "<bdi class=\"mono\">" + html_text(call_caller_text(v, one)) + "</bdi>";
      } else {
        // The likeliest cause beside the status, unless it only says the status again.
        const std::string cause = judge_burst(*burst.record).cause;
        s += "failed: " + html_text(burst.status) + (cause == burst.status ? "" : " (" + html_text(cause) + ")");
      }
      s += "</a>";
    }
    s += "</td><td class=\"keys\"><bdi class=\"mono\">";
    for (const std::size_t k : c.keys) s += html_text(v.keys[k].key);
    // hook_off tells an answered call from one that was not, so an unanswered call shows words
    // where a time of 0.00 would suggest a handset lifted for no time.
    s += "</bdi></td><td class=\"num off-hook\">" + (c.hook_off ? fixed(c.off_hook, 2) : std::string("not answered")) +
         "</td><td class=\"listen\">";
    // The call from its first sign to its end, and a little after a last ring.
    const double from = c.from;
    // A call that was never answered gets one more second, cut off at the end of the recording:
    // one ending at 29.5 s in a 30 s file is played to 30.0 s. An answered call stops at its own
    // end.
    const double to = std::min(v.duration, c.to + (c.hook_off ? 0.0 : 1.0));
    if (audio.has_audio() && to > from && to - from <= audio_left) {
      const std::string clip = audio.recorded_clip(from, to, kCallBitsPerSecond);
      // An empty clip means that no audio is kept for this stretch. The cell then stays blank and
      // the call takes nothing from audio_left, so the time remains for later calls.
      if (!clip.empty()) {
        audio_left -= to - from;
        s += "<audio class=\"call-audio\" controls=\"controls\" preload=\"metadata\" data-from=\"" + fixed(from, 3) +
             "\" data-to=\"" + fixed(to, 3) + "\" src=\"" + clip + "\"></audio>";
      }
    } else if (audio.has_audio()) {
      s += "<span class=\"note\">left out: a page carries " + fixed(kMaxCallAudioSeconds / 60.0, 0) +
           " minutes of calls</span>";
    }
    s += "</td></tr>\n";
  }
  s += "</tbody></table>\n</section>\n";
}

// An event's kind in words; one this page does not know as it came.
std::string event_name(const std::string& event) {
  if (event == "line_event") return "line event";
  if (event == "caller_id") return "caller ID";
  if (event == "dtmf") return "DTMF key";
  return event;
}

// r has to be the very record the view points to, not a copy of it, because a caller ID finds its
// burst by address. That also keeps two records with identical contents apart.
std::string event_row(const json& r, const call_view& v) {
  const std::string event = r.value("event", "");
  const double t = r.value("time", 0.0);
  std::string detail;
  if (event == "line_event") {
    detail = html_text(r.value("name", ""));
  } else if (event == "dtmf") {
    detail = "key <span class=\"mono\">" + html_text(r.value("key", "")) + "</span>";
  } else if (event == "caller_id") {
    // The position of the burst counted from 1, as the anchors of the burst panels and the links
    // in the call table count it.
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.bursts.size(); ++i)
      if (v.bursts[i].record == &r) n = i + 1;
    detail = "<a href=\"#burst-" + std::to_string(n) + "\">" + html_text(r.value("status", "")) + "</a>";
    // Fields follow the status in the order in which the JSON object yields them, each with its
    // label and its value as field_value() words it. Both are escaped, since they come from the
    // recording.
    if (const auto f = r.find("fields"); f != r.end() && f->is_object())
      for (auto it = f->begin(); it != f->end(); ++it)
        detail += ", " + html_text(field_label(it.key())) + " <bdi class=\"mono\">" +
                  html_text(field_value(it.key(), *it).text) + "</bdi>";
  } else {
    // A kind without a layout of its own is shown as its whole record on one line. Bytes that are
    // not valid UTF-8 are replaced here; with the library's default handler, dump() would throw
    // and the page would break off in the middle.
    detail = html_text(r.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return "<tr data-event=\"" + html_text(event) + "\" data-t=\"" + fixed(t, 2) + "\"><td class=\"num\">" +
         fixed(t, 2) + " s</td><td>" + html_text(event_name(event)) + "</td><td>" + detail + "</td></tr>\n";
}

}  // namespace

const char* page_style() { return kStyle; }

// Everything is refused unless listed: inline styles, images and media from data: URLs, and the
// one script whose base64 SHA-256 is given. A page that comes to need another kind of resource, or
// a second script, must have it added here, or the browser blocks it without any error in the C++
// code.
std::string content_policy(const char* script_hash) {
  return std::string("default-src 'none'; style-src 'unsafe-inline'; img-src data:; media-src data:; script-src 'sha256-") +
         script_hash + "'; base-uri 'none'; form-action 'none'";
}

// Collects the pieces of write_call_page() in one string, so the whole page with its audio is in
// memory at once; the sink form lets a caller pass the pieces on as they come.
std::string call_page(const std::vector<json>& records, const call_audio& audio, const page_settings& ps) {
  std::string page;
  write_call_page(records, audio, ps, [&](std::string_view piece) { page += piece; });
  return page;
}

// The view holds pointers to JSON records and is used down to the footer, so records must stay
// unchanged until this returns. Pieces reach the sink in page order, and by the time a later step
// throws, earlier ones may already have been written.
void write_call_page(const std::vector<json>& records, const call_audio& audio, const page_settings& ps,
                     const page_sink& out) {
  const call_view v = read_call_view(records);
  page_out s(out);
  s += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  // Stands ahead of the style and the script because a policy given in a meta element does not
  // govern what comes before it.
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_policy(kZoomScriptHash) + "\"/>\n";
  s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  s += "<title>Call report: " + html_text(v.file) + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n";
  s += "<body>\n<header>\n";
  if (!ps.index_href.empty()) s += "<p><a href=\"" + html_text(ps.index_href) + "\">All recordings</a></p>\n";
  s += "<h1>Call report: <bdi id=\"file-name\">" + html_text(v.file) + "</bdi></h1>\n";
  s += "<table class=\"settings\" id=\"settings\">\n";
  // Escapes both the name and the value, so callers pass plain text; text escaped beforehand would
  // show its entities on the page.
  const auto setting = [&](const std::string& k, const std::string& val) {
    s += "<tr><th scope=\"row\">" + html_text(k) + "</th><td>" + html_text(val) + "</td></tr>\n";
  };
  setting("file", v.file);
  if (v.analysed) {
    const json& sum = *v.summary;
    setting("duration", fixed(v.duration, 2) + " s (" + std::to_string(sum.value("blocks", std::size_t{0})) +
                            " blocks of 20 ms)");
    // The source row needs an object; without one it is left out. The remark about 8000 Hz mono is
    // added when the rate or the channel count differs, so a 44100 Hz file with 2 channels gets it
    // and an 8000 Hz file with 1 channel does not.
    if (const auto src = sum.find("source"); src != sum.end() && src->is_object()) {
      const int rate = src->value("sample_rate", 0);
      const int channels = src->value("channels", 0);
      setting("source", src->value("format", "") + ", " + std::to_string(rate) + " Hz, " +
                            std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                            (rate == 8000 && channels == 1 ? "" : "; analysed as 8000 Hz mono"));
    }
  }
  for (const auto& [k, val] : ps.settings) setting(k, val);
  s += "</table>\n";
  // Good takes a successful analysis in which the valid messages equal the messages found: 2 of 2
  // is good, 1 of 2 is bad, and a recording with no caller ID at all passes as 0 of 0. v.ok is
  // tested first, so the summary is not read when it is false.
  const bool good = v.ok && v.summary->value("caller_ids_ok", 0) == v.summary->value("caller_ids", 0);
  s += std::string("<p class=\"summary ") + (good ? "good" : "bad") + "\" id=\"summary\">" + summary_text(v) +
       "</p>\n</header>\n";

  // Without an analysis the page goes from the header straight to the footer. The script is still
  // written, but it finds no element with the id timeline and returns at once.
  if (v.analysed) {
    s += "<section id=\"timeline-section\">\n<h2>Timeline</h2>\n";
    // The script looks these four ids up without checking for null. If one were renamed here
    // alone, the script would stop with an error and part of the zoom would not work.
    s += "<div class=\"zoombar\">Zoom: <button type=\"button\" id=\"zoom-out\">\u2212</button> <span id=\"zoom-level\">"
         "1\u00d7</span> <button type=\"button\" id=\"zoom-in\">+</button> <button type=\"button\" "
         "id=\"zoom-reset\">reset</button> (double-click to zoom in, shift-double-click out, drag to move)</div>\n";
    // write_timeline_svg() writes straight to out, past s. What s still holds has to go out first,
    // or the drawing would land ahead of the heading and the zoom bar.
    s.flush();
    write_timeline_svg(v, audio, out);
    s += legend(!v.masked.empty());
    s += "</section>\n";
    call_table(s, v, find_calls(v), audio);
    if (!v.bursts.empty()) {
      s += "<section id=\"bursts\">\n<h2>Caller-ID bursts</h2>\n";
      // Counts from 1 because burst_panel() takes the burst's number, not its index. Each burst
      // gets a panel; the last argument is true for the first kMaxSpectrograms and false after
      // them.
      for (std::size_t i = 1; i <= v.bursts.size(); ++i) {
        s += burst_panel(v, i, audio, i <= kMaxSpectrograms);
      }
      s += "</section>\n";
    }
    s += "<section id=\"events\">\n<h2>Events</h2>\n<table class=\"events\"><thead><tr><th>time</th><th>event</th>"
         "<th>detail</th></tr></thead><tbody>\n";
    // Passes the record by reference, since event_row() compares its address with those held in
    // v.bursts.
    for (const json* r : v.events) {
      s += event_row(*r, v);
    }
    s += "</tbody></table>\n";
    if (!v.masked.empty()) {
      s += "<p>Spans silenced in the stored audio:";
      // Each pair is the start and end of a masked span in seconds, joined by an en dash.
      for (const auto& [from, to] : v.masked) s += " " + fixed(from, 3) + "\u2013" + fixed(to, 3) + " s";
      s += "</p>\n";
    }
    s += "</section>\n";
  }
  s += "<footer>Written by " + html_text(ps.generator) +
       ". Times are the start of the 20 ms block in which the library reported each event; levels in dBFS "
       "(0 dBFS: a full-scale sample).</footer>\n";
  // Comes last because the script runs as soon as it is read and looks up elements that must exist
  // by then. The hash covers each byte between the tags, including the line break that opens
  // kZoomScript, so even a space added around it here would stop the script from running.
  s += "<script>" + std::string(kZoomScript) + "</script>\n</body>\n</html>\n";
  // Hands on what s still holds, so that the sink has the end of the page before this returns.
  s.flush();
}

}  // namespace tessic::report
