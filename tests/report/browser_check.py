#!/usr/bin/env python3
"""The call report in a real browser (headless Chromium), through the program.

Synthesised calls are analysed with --json and --report in one run; the pages
are parsed (well-formed as HTML and as XML), compared field by field with the
JSON of that run, loaded in Chromium and checked through the DOM (markers at
the x of their times, labels apart, the zoom and sort scripts running under
the page's policy), a caller-ID name made of markup is shown as text and runs
nothing, the screenshot is the expected size and not blank, and the print is
A4 landscape. Exit 77 (skipped) when no Chromium is found, unless
TESSIC_REQUIRE_BROWSER is set.
"""

import argparse
import base64
import hashlib
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET
import zlib

ARGS = None
CHROMIUM = None

# The markup a caller could put in the name field; 25 characters, within the
# 1-byte length of an MDMF name.
HOSTILE_NAME = "<script>alert(1)</script>"
SVG_NS = "{http://www.w3.org/2000/svg}"
XHTML_NS = "{http://www.w3.org/1999/xhtml}"


def find_chromium():
    named = os.environ.get("TESSIC_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


def program(*args):
    return run([ARGS.program, *args], cwd=ARGS.work)


def chromium(*args, timeout=120):
    """One headless Chromium run with a fresh profile; returns stdout."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=ARGS.work)
    cmd = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--hide-scrollbars", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    try:
        r = subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if r.returncode != 0:
        raise AssertionError("chromium failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
    return r.stdout


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def url(path):
    return "file://" + os.path.abspath(path)


def visible(text):
    """A decoded text as a page shows it: control characters as \\xNN."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in text)


def without_policy(page_text, inject_head="", inject_body=""):
    """The page with its policy removed and test scripts put in."""
    text, n = re.subn(r'<meta http-equiv="Content-Security-Policy"[^>]*/>\n', "", page_text)
    assert n == 1, "the page has no policy to remove"
    text = text.replace("<head>\n", "<head>\n" + inject_head, 1)
    return text.replace("</body>", inject_body + "</body>", 1)


def with_script_allowed(page_text, script_body, inject_body=""):
    """The page with one more inline script, allowed by its hash in the page's own policy."""
    digest = base64.b64encode(hashlib.sha256(script_body.encode()).digest()).decode()
    text, n = re.subn(r"script-src 'sha256-", "script-src 'sha256-%s' 'sha256-" % digest, page_text)
    assert n == 1, "the page has no script-src to extend"
    return text.replace("</body>", inject_body + "<script>" + script_body + "</script></body>", 1)


def make_day(work, name, calls=30, gap=10.5):
    """A recording of calls one after another with quiet between them, made of
    synthesised calls of every standard (some noisy, every tenth cut off in
    its caller ID); returns each call's start in the recording and its kind."""
    frames, events, made, t, params = [], [], [], 0.0, None
    for i in range(calls):
        standard = ("bell202", "v23", "dtmf")[i % 3]
        args = ["synth", "--overwrite", "-o", "part.wav", "--standard", standard, "--number", "55501%05d" % (i * 37),
                "--datetime", "%02d%02d%02d%02d" % (1 + i % 12, 1 + i % 28, i % 24, i % 60)]
        if standard != "dtmf":
            args += ["--name", "CALLER %d" % i]
        if i % 4 != 3:
            args += ["--dtmf", "0123456789*#"[:3 + i % 10]]  # in all, more keys than the summary holds on one line
        if i % 7 == 5:
            args += ["--snr", "14", "--seed", str(i)]
        r = program(*args)
        assert r.returncode == 0, r.stderr
        with wave.open(os.path.join(work, "part.wav")) as w:
            params = w.getparams()
            data = w.readframes(w.getnframes())
        with open(os.path.join(work, "part.events")) as f:
            part = [(float(a), b) for a, b in (line.split() for line in f if line.strip() and not line.startswith("#"))]
        cut = standard == "bell202" and i % 10 == 9
        if cut:  # the handset lifted in the middle of the burst: the rest of the call is lost
            data = data[:int(1.0 * 8000) * 2]
            part = [(a, b) for a, b in part if a < 1.0]
        events += [(t + a, b) for a, b in part if not (b == "plug-in" and i > 0)]
        made.append({"start": t, "standard": standard, "cut": cut})
        frames += [data, b"\0\0" * int(gap * 8000)]
        t += len(data) / 2 / 8000 + int(gap * 8000) / 8000
    with wave.open(os.path.join(work, name + ".wav"), "wb") as w:
        w.setparams(params)
        w.writeframes(b"".join(frames))
    write_text(os.path.join(work, name + ".events"), "".join("%.3f %s\n" % e for e in events))
    return made


def flat(obj, prefix=""):
    """A burst's diagnostics as the page's table keys them ("not measured" for null)."""
    for k, v in obj.items():
        if isinstance(v, dict):
            yield from flat(v, prefix + k + ".")
        elif isinstance(v, list) and all(isinstance(e, dict) for e in v):
            for n, e in enumerate(v):
                yield from ((kk, vv) for kk, vv in flat(e, "%s%s.%d." % (prefix, k, n))
                            if kk != "%s%s.%d.key" % (prefix, k, n))
        else:
            yield prefix + k, "not measured" if v is None else v if isinstance(v, str) else json.dumps(v)


class DomTree(html.parser.HTMLParser):
    """Chromium's --dump-dom output as a list of (tag, attrs, text) elements."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.stack = []
        self.feed(text)

    VOID = {"meta", "br", "img", "input", "link", "hr", "wbr", "col", "source", "area", "base"}

    def handle_starttag(self, tag, attrs):
        e = {"tag": tag, "attrs": dict(attrs), "text": ""}
        self.elements.append(e)
        if tag not in self.VOID:
            self.stack.append(e)

    def handle_startendtag(self, tag, attrs):
        self.elements.append({"tag": tag, "attrs": dict(attrs), "text": ""})

    def handle_endtag(self, tag):
        while self.stack:
            if self.stack.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        for e in self.stack:
            e["text"] += data

    def find(self, tag=None, **attrs):
        out = []
        for e in self.elements:
            if tag and e["tag"] != tag:
                continue
            if all(e["attrs"].get(k.replace("_", "-")) == v for k, v in attrs.items()):
                out.append(e)
        return out

    def with_class(self, cls):
        return [e for e in self.elements if cls in (e["attrs"].get("class") or "").split()]


def png_pixels(path):
    """Width, height and the RGB(A) rows of an 8-bit PNG (as Chromium writes them)."""
    data = read_bytes(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    width, height, depth, colour = ihdr[:4]
    assert depth == 8 and colour in (2, 6), "unexpected PNG format %r" % (ihdr,)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


MEASURE = """<pre id="measure"></pre><script>
(function () {
  var svg = document.getElementById('timeline');
  var r = svg.getBoundingClientRect();
  var k = svg.viewBox.baseVal.width / r.width;
  function box(e) {
    var b = e.getBoundingClientRect();
    return {left: (b.left - r.left) * k, right: (b.right - r.left) * k, top: b.top - r.top, bottom: b.bottom - r.top};
  }
  var out = {markers: [], bursts: [], labels: [], svg_width: r.width,
             page_width: document.documentElement.scrollWidth, window_width: window.innerWidth};
  svg.querySelectorAll('g.marker').forEach(function (g) {
    var b = box(g.querySelector('.mk'));
    out.markers.push({cls: g.getAttribute('class'), t: g.getAttribute('data-t'),
                      key: g.getAttribute('data-key'), name: g.getAttribute('data-name'),
                      x: (b.left + b.right) / 2});
  });
  svg.querySelectorAll('g.burst').forEach(function (g) {
    var b = box(g.querySelector('.burst-bar'));
    out.bursts.push({t: g.getAttribute('data-t'), end: g.getAttribute('data-end'), left: b.left, right: b.right});
  });
  out.segments = [];
  svg.querySelectorAll('rect.segment').forEach(function (e) {
    var b = box(e);
    out.segments.push({cls: e.getAttribute('class'), left: b.left, right: b.right});
  });
  svg.querySelectorAll('text.label').forEach(function (t) {
    if (t.getAttribute('display') === 'none') return;
    var b = box(t);
    b.text = t.textContent;
    b.cls = t.getAttribute('class');
    b.call = t.getAttribute('data-call');
    out.labels.push(b);
  });
  document.getElementById('measure').textContent = JSON.stringify(out);
})();
</script>"""


LABELS_AT_EVERY_ZOOM = """(function () {
  var svg = document.getElementById('timeline');
  function measure() {
    var r = svg.getBoundingClientRect(), k = svg.viewBox.baseVal.width / r.width, out = [];
    svg.querySelectorAll('text.label').forEach(function (t) {
      if (t.getAttribute('display') === 'none') return;
      var b = t.getBoundingClientRect();
      out.push({left: (b.left - r.left) * k, right: (b.right - r.left) * k, top: b.top - r.top,
                bottom: b.bottom - r.top, text: t.textContent, cls: t.getAttribute('class'),
                call: t.getAttribute('data-call')});
    });
    return out;
  }
  function shown_count(sel) {
    return Array.prototype.filter.call(svg.querySelectorAll(sel), function (e) {
      return e.getAttribute('display') !== 'none';
    }).length;
  }
  var outlines_at_1 = {fine: shown_count('.fine'), coarse: shown_count('.coarse-in')};
  var zooms = [measure()];
  for (var i = 0; i < 8; ++i) {
    document.getElementById('zoom-in').click();
    zooms.push(measure());
  }
  document.getElementById('zoom-reset').click();
  // A call shown from its row in the table.
  var links = document.querySelectorAll('a.show-span');
  var link = links[Math.floor(links.length / 2)];
  link.click();
  var r = svg.getBoundingClientRect(), k = svg.viewBox.baseVal.width / r.width;
  var span = svg.querySelector('g.call[data-call="' + link.textContent + '"] rect').getBoundingClientRect();
  // The call's outline in detail: its polygon's points, one per column, over the call.
  var fine = [];
  svg.querySelectorAll('polygon.env.recorded.fine').forEach(function (e) {
    var b = e.getBoundingClientRect();
    if (e.getAttribute('display') !== 'none')
      fine.push({left: (b.left - r.left) * k, right: (b.right - r.left) * k, points: e.points.numberOfItems});
  });
  var shown = {zoom: document.getElementById('zoom-level').textContent, labels: measure(), call: link.textContent,
               left: (span.left - r.left) * k, right: (span.right - r.left) * k, fine: fine,
               fine_shown: shown_count('.fine'), coarse_shown: shown_count('.coarse-in')};
  document.getElementById('zoom-result').textContent = JSON.stringify({zooms: zooms, shown: shown,
                                                                       outlines_at_1: outlines_at_1});
})();"""

TEXT_IN_BOXES = """(function () {
  var bad = [], broken = [];
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    var p = n.parentElement;
    if (p.closest('script,style,pre')) continue;
    var box = p.closest('td,th,caption,p,li,h1,h2,h3,button,div,section,header,footer,svg');
    if (!box) continue;
    var b = box.getBoundingClientRect();
    var range = document.createRange();
    range.selectNodeContents(n);
    Array.prototype.forEach.call(range.getClientRects(), function (q) {
      if (q.width === 0) return;
      if (q.left < b.left - 1 || q.right > b.right + 1)
        bad.push({text: n.textContent.slice(0, 60), box: box.tagName + '.' + box.getAttribute('class'),
                  left: q.left, right: q.right, box_left: b.left, box_right: b.right});
    });
  }
  // Headings and row names each on one line, not broken letter by letter.
  document.querySelectorAll('caption,h2,h3,.burst-text th,table.calls th').forEach(function (e) {
    var range = document.createRange(), tops = {};
    range.selectNodeContents(e);
    Array.prototype.forEach.call(range.getClientRects(), function (q) {
      if (q.width > 0) tops[Math.round(q.top)] = 1;
    });
    if (Object.keys(tops).length > 1) broken.push(e.textContent);
  });
  document.getElementById('fit-result').textContent = JSON.stringify({
    bad: bad, broken: broken, page_width: document.documentElement.scrollWidth, window_width: window.innerWidth});
})();"""

AUDIO_LOADS = """(function () {
  var list = Array.prototype.slice.call(document.querySelectorAll('audio'));
  var out = new Array(list.length), left = list.length;
  function done() { document.getElementById('audio-result').textContent = JSON.stringify(out); }
  if (!left) done();
  list.forEach(function (a, i) {
    var finished = false;
    function fin(ok) {
      if (finished) return;
      finished = true;
      out[i] = {ok: ok, duration: a.duration, from: +a.getAttribute('data-from'), to: +a.getAttribute('data-to'),
                cls: a.getAttribute('class'), error: a.error ? a.error.code : 0};
      if (--left === 0) done();
    }
    a.addEventListener('loadedmetadata', function () { fin(true); });
    a.addEventListener('error', function () { fin(false); });
    if (a.readyState >= 1) fin(true);
  });
})();"""


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        w = ARGS.work
        cls.timings = {}
        r = program("synth", "-o", "call.wav", "--number", "5551234567", "--name", HOSTILE_NAME,
                    "--datetime", "12241345", "--dtmf", "123#")
        assert r.returncode == 0, r.stderr
        # A V.23 call whose name holds every character that HTML escapes.
        r = program("synth", "-o", "v23.wav", "--standard", "v23", "--number", "0123456789",
                    "--name", "A&B \"Q\" 'x' <i>", "--dtmf", "9*")
        assert r.returncode == 0, r.stderr
        # The first call cut off in the middle of its caller-ID message.
        with wave.open(os.path.join(w, "call.wav")) as src:
            params = src.getparams()
            frames = src.readframes(int(1.1 * 8000))
        with wave.open(os.path.join(w, "cut.wav"), "wb") as dst:
            dst.setparams(params)
            dst.writeframes(frames)
        r = program("analyze", "--json", "--events", "call.events", "--report", "call.html", "call.wav")
        assert r.returncode == 0, r.stderr
        cls.json = [json.loads(line) for line in r.stdout.splitlines()]
        cls.page_path = os.path.join(w, "call.html")
        cls.page = read_text(cls.page_path)

    # -- the file itself ---------------------------------------------------

    def test_page_is_well_formed_html_and_xml(self):
        pages = [self.page_path]
        r = program("analyze", "--events", "call.events", "--report", "all/", "call.wav", "v23.wav", "cut.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        pages += [os.path.join(ARGS.work, "all", n) for n in ("index.html", "call.html", "v23.html", "cut.html")]
        import html5lib  # python3-html5lib: the parsing algorithm of browsers, strict about errors
        for p in pages:
            text = read_text(p)
            with self.subTest(page=os.path.basename(p)):
                ET.fromstring(text.split("\n", 1)[1])  # after the doctype
                html5lib.HTMLParser(strict=True).parse(text)

    def test_self_contained(self):
        # Nothing to fetch: no src or external href; links are in-page anchors, data: images or data: audio.
        found = re.findall(r'\s(src|href)="([^"]*)"', self.page)
        for attr, value in found:
            self.assertTrue(value.startswith("#") or value.startswith("data:image/png;base64,")
                            or value.startswith("data:audio/ogg;base64,"), (attr, value[:60]))
        self.assertTrue(any(v.startswith("data:audio/") for _, v in found))
        self.assertIn("media-src data:;", self.page)
        self.assertNotIn("@import", self.page)
        self.assertNotIn("url(http", self.page)
        self.assertEqual(self.page.count("<script"), 1)

    def test_fields_shown_are_the_json_of_the_same_run(self):
        root = ET.fromstring(self.page.split("\n", 1)[1])
        # Each field's value as the JSON has it, shown as a person reads it.
        values, shown, labels = {}, {}, {}
        for tr in root.iter(XHTML_NS + "tr"):
            for td in tr.iter(XHTML_NS + "td"):
                if td.get("class") == "field":
                    values[td.get("data-key")] = td.get("data-value")
                    shown[td.get("data-key")] = "".join(td.itertext())
                    labels[td.get("data-key")] = "".join(next(tr.iter(XHTML_NS + "th")).itertext())
        ids = [j for j in self.json if j["event"] == "caller_id"]
        self.assertEqual(len(ids), 1)
        self.assertEqual(values, {k: visible(v) for k, v in ids[0]["fields"].items()})
        self.assertEqual(shown["name"], HOSTILE_NAME)
        self.assertEqual(shown["number"], "5551234567")
        self.assertEqual(shown["datetime"], "24 December 13:45")
        self.assertEqual(labels, {"datetime": "date and time", "number": "number", "name": "name"})
        msg = {td.get("data-key"): "".join(td.itertext()) for td in root.iter(XHTML_NS + "td")
               if td.get("class") == "msg"}
        self.assertEqual(msg["bytes"], ids[0]["bytes"])
        self.assertEqual(msg["status"], ids[0]["status"])
        self.assertEqual(msg["checksum_ok"], "correct")
        # No JSON member's name stands as a label.
        heads = ["".join(th.itertext()) for th in root.iter(XHTML_NS + "th")]
        for raw in ("checksum_ok", "extra_bytes", "skipped_bytes", "end_time", "datetime"):
            self.assertNotIn(raw, heads)
        kinds = {"".join(tr.findall(XHTML_NS + "td")[1].itertext()) for tr in root.iter(XHTML_NS + "tr")
                 if tr.get("data-event")}
        self.assertEqual(kinds, {"line event", "caller ID", "DTMF key"})
        self.assertEqual(self.shown_diagnostics(root), dict(flat(ids[0]["diagnostics"])))
        # Every event of the JSON, in order, in the events table.
        rows = [(tr.get("data-event"), tr.get("data-t")) for tr in root.iter(XHTML_NS + "tr") if tr.get("data-event")]
        self.assertEqual(rows, [(j["event"], "%.2f" % j["time"]) for j in self.json if j["event"] != "summary"])

    @staticmethod
    def shown_diagnostics(root):
        return {e.get("data-key"): "".join(e.itertext()) for e in root.iter()
                if "diag" in (e.get("class") or "").split() and e.get("data-key")}

    def test_dtmf_caller_id_page(self):
        r = program("synth", "-o", "dcid.wav", "--standard", "dtmf", "--number", "4512345678", "--dtmf", "12")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = program("analyze", "--json", "--events", "dcid.events", "--report", "dcid.html", "dcid.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        ids = [j for j in map(json.loads, r.stdout.splitlines()) if j["event"] == "caller_id"]
        self.assertEqual([(j["standard"], j["status"]) for j in ids], [("dtmf", "ok")])
        root = ET.fromstring(read_text(os.path.join(ARGS.work, "dcid.html")).split("\n", 1)[1])
        fields = {td.get("data-key"): "".join(td.itertext()) for td in root.iter(XHTML_NS + "td")
                  if td.get("class") == "field"}
        self.assertEqual(fields, ids[0]["fields"])
        self.assertEqual(self.shown_diagnostics(root), dict(flat(ids[0]["diagnostics"])))
        # One row per key, in order, each holding that key's measurements.
        rows = [tr for tr in root.iter(XHTML_NS + "tr") if tr.get("class") == "key-row"]
        self.assertEqual(["".join(tr.find(XHTML_NS + "th").itertext()) for tr in rows],
                         [k["key"] for k in ids[0]["diagnostics"]["keys"]])
        for n, tr in enumerate(rows):
            keys = {td.get("data-key") for td in tr.iter() if td.get("data-key")}
            self.assertTrue(keys and all(k.startswith("keys.%d." % n) for k in keys), keys)
        # One measured part per key in the timeline, the DTMF tones on the spectrogram.
        keys = [rect for rect in root.iter(SVG_NS + "rect") if rect.get("class") == "segment key" and rect.get("data-from")]
        self.assertEqual(len(keys), len(ids[0]["keys"]))
        tones = sorted(int(l.get("data-hz")) for l in root.iter(SVG_NS + "line") if l.get("data-hz"))
        self.assertEqual(tones, [697, 770, 852, 941, 1209, 1336, 1477, 1633])

    def test_masked_spans_shown(self):
        r = program("analyze", "--json", "--events", "call.events", "--out-dir", "levelled", "--mask-dtmf",
                    "--report", "masked.html", "call.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        summary = json.loads(r.stdout.splitlines()[-1])
        self.assertEqual(len(summary["masked"]), 4)
        root = ET.fromstring(read_text(os.path.join(ARGS.work, "masked.html")).split("\n", 1)[1])
        spans = [(float(e.get("data-from")), float(e.get("data-to")), float(e.get("x")))
                 for e in root.iter(SVG_NS + "rect") if e.get("class") == "masked" and e.get("data-from")]
        self.assertEqual(len(spans), len(summary["masked"]))
        for (a, b), (shown_a, shown_b, x) in zip(summary["masked"], spans):
            self.assertAlmostEqual(shown_a, a, delta=0.0005)
            self.assertAlmostEqual(shown_b, b, delta=0.0005)
            self.assertAlmostEqual(x, 96 + a / summary["duration"] * (1184 - 96), delta=0.06)
        self.assertIn("DTMF span silenced", read_text(os.path.join(ARGS.work, "masked.html")))

    def test_existing_report_kept_unless_overwrite(self):
        before = read_bytes(self.page_path)
        r = program("analyze", "--json", "--report", "call.html", "v23.wav")
        self.assertEqual(r.returncode, 1)
        self.assertIn("exists", r.stderr)
        self.assertEqual(r.stdout, "")  # refused before any analysis
        self.assertEqual(read_bytes(self.page_path), before)
        r = program("analyze", "--report", "v23.wav", "--overwrite", "v23.wav")
        self.assertEqual(r.returncode, 1)
        self.assertIn("is one of the inputs", r.stderr)
        shutil.copy(self.page_path, os.path.join(ARGS.work, "again.html"))
        r = program("analyze", "--report", "again.html", "--overwrite", "v23.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0123456789", read_text(os.path.join(ARGS.work, "again.html")))
        self.assertEqual([n for n in os.listdir(ARGS.work) if ".tmp-" in n], [])

    def test_failed_burst_states_its_cause(self):
        r = program("analyze", "--json", "--events", "call.events", "--report", "cut-report.html", "cut.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        ids = [json.loads(line) for line in r.stdout.splitlines() if '"caller_id"' in line]
        self.assertEqual([j["status"] for j in ids], ["truncated"])
        root = ET.fromstring(read_text(os.path.join(ARGS.work, "cut-report.html")).split("\n", 1)[1])
        causes = ["".join(s.itertext()) for s in root.iter(XHTML_NS + "span") if s.get("class") == "cause-name"]
        self.assertEqual(causes, ["truncated"])

    def test_demo_writes_its_page(self):
        r = program("demo", "--report", "demo.html")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = read_text(os.path.join(ARGS.work, "demo.html"))
        self.assertIn('data-key="name" data-value="TESSIC DEMO"><bdi>TESSIC DEMO</bdi>', text)
        self.assertEqual(len(re.findall(r'<g class="marker dtmf" data-t=', text)), 5)

    # -- in the browser ------------------------------------------------------

    def measure(self, page_text):
        """Positions in the timeline's units, as Chromium lays the page out at 1280 px."""
        path = os.path.join(ARGS.work, "measure.html")
        write_text(path, without_policy(page_text, inject_body=MEASURE))
        start = time.monotonic()
        dom = DomTree(chromium("--window-size=1280,1000", "--dump-dom", url(path)))
        type(self).timings["dump-dom"] = time.monotonic() - start
        return dom, json.loads(dom.find("pre", id="measure")[0]["text"])

    def assert_labels_apart(self, m, x0=96.0, x1=1184.0):
        for i, a in enumerate(m["labels"]):
            self.assertGreaterEqual(a["left"], x0 - 0.5, a)
            self.assertLessEqual(a["right"], x1 + 0.5, a)
            for b in m["labels"][i + 1:]:
                apart = a["right"] <= b["left"] or b["right"] <= a["left"] or a["bottom"] <= b["top"] or b["bottom"] <= a["top"]
                self.assertTrue(apart, (a, b))

    def test_markers_at_their_times_and_labels_apart(self):
        dom, m = self.measure(self.page)
        summary = self.json[-1]
        x0, x1 = 96.0, 1184.0  # the plot's extent in the timeline's units
        svg = dom.find("svg", id="timeline")[0]["attrs"]
        self.assertEqual((float(svg["data-x0"]), float(svg["data-x1"])), (x0, x1))

        def expected_x(t):
            return x0 + t / summary["duration"] * (x1 - x0)

        lines = [j for j in self.json if j["event"] == "line_event"]
        keys = [j for j in self.json if j["event"] == "dtmf"]
        got_lines = [mk for mk in m["markers"] if "line-event" in mk["cls"]]
        got_keys = [mk for mk in m["markers"] if "dtmf" in mk["cls"]]
        self.assertEqual([g["name"] for g in got_lines], [j["name"] for j in lines])
        self.assertEqual([g["key"] for g in got_keys], [j["key"] for j in keys])
        for j, g in list(zip(lines, got_lines)) + list(zip(keys, got_keys)):
            self.assertEqual(float(g["t"]), j["time"])
            self.assertAlmostEqual(g["x"], expected_x(j["time"]), delta=0.75, msg=j)
        cid = [j for j in self.json if j["event"] == "caller_id"]
        self.assertEqual(len(m["bursts"]), len(cid))
        for j, b in zip(cid, m["bursts"]):
            self.assertAlmostEqual(b["left"], expected_x(j["time"]), delta=0.75)
            self.assertAlmostEqual(b["right"], expected_x(j["end_time"] + 0.02), delta=0.75)
        # The burst's measured parts, one after the other from its start.
        d = cid[0]["diagnostics"]
        t, want = d["start"], []
        for name in ("seizure", "mark", "message"):
            want.append(("segment " + name, expected_x(t), expected_x(t + d[name + "_ms"] / 1000)))
            t += d[name + "_ms"] / 1000
        self.assertEqual([g["cls"] for g in m["segments"]], [w[0] for w in want])
        for g, w in zip(m["segments"], want):
            self.assertAlmostEqual(g["left"], w[1], delta=0.75)
            self.assertAlmostEqual(g["right"], w[2], delta=0.75)
        # Every label placed (and one for the call), none overlapping another, all inside the drawing.
        self.assertEqual(len([l for l in m["labels"] if "call-label" not in l["cls"]]), len(lines) + len(keys) + len(cid))
        self.assertEqual([l["call"] for l in m["labels"] if "call-label" in l["cls"]], ["1"])
        self.assert_labels_apart(m)
        # The default width: the page fits a 1280 px window.
        self.assertLessEqual(m["page_width"], m["window_width"])
        self.assertAlmostEqual(m["svg_width"], 1200, delta=1)

    def test_crowded_labels_stay_apart(self):
        # Sixteen quick keys and line events 50 ms apart.
        r = program("synth", "-o", "busy.wav", "--dtmf", "0123456789ABCD*#", "--tone-ms", "60", "--pause-ms", "60")
        self.assertEqual(r.returncode, 0, r.stderr)
        extra = [a for t in ("0.25:ring-cancel", "0.3:ring", "0.35:line-reset", "0.4:ring") for a in ("--event", t)]
        r = program("analyze", "--json", "--events", "busy.events", *extra, "--report", "busy.html", "busy.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        records = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual(records[-1]["dtmf"], "0123456789ABCD*#")
        _, m = self.measure(read_text(os.path.join(ARGS.work, "busy.html")))
        markers = len([j for j in records if j["event"] in ("line_event", "dtmf", "caller_id")])
        detail = [l for l in m["labels"] if "call-label" not in l["cls"]]
        self.assertGreaterEqual(len(detail), markers - 2)  # a label without room keeps its tooltip
        self.assert_labels_apart(m)

    # -- a day of calls, a noisy line ---------------------------------------

    @classmethod
    def day(cls):
        """The thirty-call recording (about 7 minutes), analysed once."""
        if not hasattr(cls, "_day"):
            made = make_day(ARGS.work, "day")
            r = program("analyze", "--json", "--events", "day.events", "--report", "day.html", "day.wav")
            assert r.returncode == 0, r.stderr
            records = [json.loads(line) for line in r.stdout.splitlines()]
            cls._day = (made, records, os.path.join(ARGS.work, "day.html"))
        return cls._day

    @classmethod
    def noisy(cls):
        """One call on a noisy line (10 dB SNR), analysed once."""
        if not hasattr(cls, "_noisy"):
            r = program("synth", "-o", "noisy.wav", "--snr", "10", "--seed", "3", "--number", "5550199", "--dtmf", "42")
            assert r.returncode == 0, r.stderr
            r = program("analyze", "--json", "--events", "noisy.events", "--report", "noisy.html", "noisy.wav")
            assert r.returncode == 0, r.stderr
            cls._noisy = ([json.loads(line) for line in r.stdout.splitlines()], os.path.join(ARGS.work, "noisy.html"))
        return cls._noisy

    def run_in_page(self, page_path, script, result_id, *flags):
        """Runs a script in the page under the page's own policy (its hash added); returns what it wrote."""
        path = page_path[:-5] + "-" + result_id + ".html"
        write_text(path, with_script_allowed(read_text(page_path), script, '<pre id="%s"></pre>' % result_id))
        dom = DomTree(chromium("--window-size=1280,1000", *flags, "--dump-dom", url(path)))
        found = dom.find("pre", id=result_id)
        self.assertTrue(found and found[0]["text"], "the script wrote nothing")
        return json.loads(found[0]["text"])

    def test_day_of_calls_table_is_the_json(self):
        made, records, page = self.day()
        duration = records[-1]["duration"]
        self.assertEqual(len([j for j in records if j["event"] == "caller_id"]), 30)
        # The calls as the JSON tells them, each between the start of its own
        # synthesised call and the next one's.
        starts = [m["start"] for m in made] + [duration + 1.0]
        want = []
        for i in range(len(made)):
            inside = [j for j in records[:-1] if starts[i] <= j["time"] < starts[i + 1]]
            lines = [j for j in inside if j["event"] == "line_event" and j["name"] != "plug-in"]
            ids = [j for j in inside if j["event"] == "caller_id"]
            keys = [j for j in inside if j["event"] == "dtmf" and not any(
                c["standard"] == "dtmf" and c["time"] - 0.2 <= j["time"] <= c["end_time"] for c in ids)]
            off = [j["time"] for j in lines if j["name"] == "hook-off"]
            on = [j["time"] for j in lines if j["name"] == "hook-on"]
            ok = [c for c in ids if c["status"] == "ok"]
            caller = " ".join(filter(None, (ok[0]["fields"].get("number"), ok[0]["fields"].get("name")))) if ok \
                else "failed: " + ids[0]["status"]
            want.append({"start": "%.2f" % min(j["time"] for j in lines + ids + keys),
                         "caller": caller, "burst_t": "%.2f" % ids[0]["time"],
                         "keys": "".join(k["key"] for k in keys),
                         "off_hook": "%.2f" % (on[0] - off[0]) if off else "not answered"})
        self.assertEqual([w["caller"].startswith("failed: truncated") for w in want], [m["cut"] for m in made])
        root = ET.fromstring(read_text(page).split("\n", 1)[1])
        table = [t for t in root.iter(XHTML_NS + "table") if t.get("id") == "call-table"][0]
        bursts = {sec.get("id"): sec.get("data-t") for sec in root.iter(XHTML_NS + "section") if sec.get("data-t")}
        got = []
        for tr in table.find(XHTML_NS + "tbody").iter(XHTML_NS + "tr"):
            td = {c.get("class"): c for c in tr.iter(XHTML_NS + "td")}
            link = [a for a in tr.iter(XHTML_NS + "a") if "burst-link" in a.get("class")][0]
            caller = "".join(link.itertext())
            got.append({"start": td["num start"].get("data-t"), "caller": caller.split(" (")[0],
                        "burst_t": bursts[link.get("href")[1:]], "keys": "".join(td["keys"].itertext()),
                        "off_hook": "".join(td["num off-hook"].itertext())})
            self.assertEqual(next(tr.iter(XHTML_NS + "a")).get("data-from"), "%.3f" % float(got[-1]["start"]))
        self.assertEqual(got, want)

    def test_day_of_calls_labels_apart_at_every_zoom(self):
        made, records, page = self.day()
        m = self.run_in_page(page, LABELS_AT_EVERY_ZOOM, "zoom-result")
        self.assertEqual(len(m["zooms"]), 9)
        for level, labels in enumerate(m["zooms"]):
            with self.subTest(zoom=2 ** level):
                for i, a in enumerate(labels):
                    for b in labels[i + 1:]:
                        apart = a["right"] <= b["left"] or b["right"] <= a["left"] or a["bottom"] <= b["top"] \
                            or b["bottom"] <= a["top"]
                        self.assertTrue(apart, (a, b))
        # The overview: one label for each call (its number at least), the
        # detail rows left to zooming in; deeper in, the line events' names.
        overview = m["zooms"][0]
        self.assertEqual(sorted(int(l["call"]) for l in overview if "call-label" in l["cls"]), list(range(1, 31)))
        self.assertEqual([l for l in overview if "line-label" in l["cls"]], [])
        self.assertTrue(any("line-label" in l["cls"] for l in m["zooms"][-1]))
        # A call's row zooms the timeline to it: its span in view, larger than at 1x.
        shown = m["shown"]
        self.assertNotEqual(shown["zoom"], "1\u00d7")
        self.assertGreaterEqual(shown["left"], 96.0 - 0.5)
        self.assertLessEqual(shown["right"], 1184.0 + 0.5)
        self.assertGreater(shown["right"] - shown["left"], 200.0)
        # The outlines: the overview's columns at 1x; zoomed in, each call in
        # detail instead, the shown call's at least a point per 20 px and
        # reaching across the call.
        self.assertEqual(m["outlines_at_1"]["fine"], 0)
        self.assertGreaterEqual(m["outlines_at_1"]["coarse"], 30 * 4)
        self.assertEqual(shown["coarse_shown"], 0)
        self.assertGreaterEqual(shown["fine_shown"], 30 * 2)
        fine = [f for f in shown["fine"] if f["right"] > shown["left"] and f["left"] < shown["right"]]
        self.assertEqual(len(fine), 1, shown["fine"])
        self.assertLessEqual(fine[0]["left"], shown["left"] + 1.0)
        self.assertGreaterEqual(fine[0]["right"], shown["right"] - 1.0)
        self.assertGreater(fine[0]["points"], (shown["right"] - shown["left"]) / 20)

    def test_day_of_calls_page_size_and_fit(self):
        made, records, page = self.day()
        size = os.path.getsize(page)
        type(self).timings["day page kB"] = size / 1000
        self.assertLess(size, 2_000_000)
        # Also the plain call (with the hostile name) and a caller ID sent as keys (its table of keys is the widest).
        r = program("synth", "-o", "fit-dcid.wav", "--standard", "dtmf", "--number", "4512345678", "--dtmf", "12")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = program("analyze", "--events", "fit-dcid.events", "--report", "fit-dcid.html", "fit-dcid.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        for path in (page, self.noisy()[1], self.page_path, os.path.join(ARGS.work, "fit-dcid.html")):
            with self.subTest(page=os.path.basename(path)):
                fit = self.run_in_page(path, TEXT_IN_BOXES, "fit-result")
                self.assertEqual(fit["bad"], [])
                self.assertEqual(fit["broken"], [])
                self.assertLessEqual(fit["page_width"], fit["window_width"])

    def test_every_audio_element_loads_with_its_duration(self):
        made, records, page = self.day()
        for path, bursts, calls in ((page, 30, 30), (self.noisy()[1], 1, 1)):
            with self.subTest(page=os.path.basename(path)):
                found = self.run_in_page(path, AUDIO_LOADS, "audio-result", "--autoplay-policy=no-user-gesture-required",
                                         "--virtual-time-budget=20000")
                self.assertEqual([a["cls"] for a in found].count("burst-audio"), bursts)
                self.assertEqual([a["cls"] for a in found].count("call-audio"), calls)
                for a in found:
                    self.assertTrue(a["ok"], a)
                    self.assertAlmostEqual(a["duration"], a["to"] - a["from"], delta=0.03, msg=a)
        # A burst's clip is the stretch its panel shows: the burst within it.
        root = ET.fromstring(read_text(page).split("\n", 1)[1])
        ids = [j for j in records if j["event"] == "caller_id"]
        clips = [e for e in root.iter(XHTML_NS + "audio") if e.get("class") == "burst-audio"]
        for j, clip in zip(ids, clips):
            self.assertLessEqual(float(clip.get("data-from")), j["time"])
            self.assertGreaterEqual(float(clip.get("data-to")), j["end_time"])

    def test_noisy_line_level_stands_above_the_noise(self):
        records, page = self.noisy()
        cid = [j for j in records if j["event"] == "caller_id"][0]
        root = ET.fromstring(read_text(page).split("\n", 1)[1])
        svg = [e for e in root.iter(SVG_NS + "svg") if e.get("id") == "timeline"][0]
        duration = records[-1]["duration"]

        def column_y(cls, t):
            poly = [e for e in svg.iter(SVG_NS + "polygon") if e.get("class") == cls][0]
            x = 96 + t / duration * (1184 - 96)
            pts = [tuple(map(float, p.split(","))) for p in poly.get("points").split()]
            return min(y for px, y in pts if abs(px - x) <= 1.0)

        # The RMS level over the message against the noise before the seizure,
        # in dB (the panel's scale: 60 dB over 96 px); the peaks barely differ.
        d = cid["diagnostics"]
        rms = (column_y("env recorded", 0.2) - column_y("env recorded", d["start"] + 0.1)) * 60 / 96
        self.assertGreater(rms, 6.0)
        self.assertTrue([e for e in svg.iter(SVG_NS + "path") if e.get("class") == "agc-gain"])

    def test_screenshots_of_the_day_and_the_noisy_line(self):
        for path, name in ((self.day()[2], "day.png"), (self.noisy()[1], "noisy.png")):
            shot = os.path.join(ARGS.work, name)
            chromium("--window-size=1280,2400", "--screenshot=" + shot, url(path))
            width, height, bpp, rows = png_pixels(shot)
            self.assertEqual((width, height), (1280, 2400))
            print("screenshot for a person to look at: " + shot)

    def test_zoom_moves_markers_and_labels_together(self):
        # Zoom in twice about the middle: x -> 4 x - 3 c; labels keep their offset from their markers.
        script = MEASURE.replace("(function () {", "(function () {\n  document.getElementById('zoom-in').click();\n"
                                 "  document.getElementById('zoom-in').click();", 1)
        path = os.path.join(ARGS.work, "zoomed.html")
        write_text(path, without_policy(self.page, inject_body=script))
        dom = DomTree(chromium("--window-size=1280,1000", "--dump-dom", url(path)))
        zoomed = json.loads(dom.find("pre", id="measure")[0]["text"])
        _, plain = self.measure(self.page)
        self.assertEqual(dom.find("span", id="zoom-level")[0]["text"], "4\u00d7")
        c = (96.0 + 1184.0) / 2
        for before, after in zip(plain["markers"], zoomed["markers"]):
            self.assertAlmostEqual(after["x"], 4 * before["x"] - 3 * c, delta=1.0)
        def key_offsets(m):
            labels = {l["text"]: l["left"] for l in m["labels"]}
            return {mk["key"]: labels[mk["key"]] - mk["x"] for mk in m["markers"] if mk["key"] in labels}
        offsets = key_offsets(plain)
        self.assertEqual(sorted(offsets), sorted("123#"))
        for key, offset in key_offsets(zoomed).items():
            self.assertAlmostEqual(offset, offsets[key], delta=0.5)

    def test_hostile_name_is_text_and_runs_nothing(self):
        # As written: the policy lets the zoom script run (and only it).
        dom = DomTree(chromium("--dump-dom", url(self.page_path)))
        self.assertEqual(dom.find("html")[0]["attrs"].get("data-zoom"), "ready")
        self.assertEqual(len(dom.find("script")), 1)
        names = [e for e in dom.find("td", data_key="name")]
        self.assertEqual([e["text"] for e in names], [HOSTILE_NAME])
        # Without the policy, escaping alone must hold: an alert would mark the page.
        hook = "<script>window.alert = function (m) { document.documentElement.setAttribute('data-alerted', String(m)); };</script>\n"
        path = os.path.join(ARGS.work, "nopolicy.html")
        write_text(path, without_policy(self.page, inject_head=hook))
        dom = DomTree(chromium("--dump-dom", url(path)))
        html_attrs = dom.find("html")[0]["attrs"]
        self.assertNotIn("data-alerted", html_attrs)
        self.assertEqual(html_attrs.get("data-zoom"), "ready")
        self.assertEqual(len(dom.find("script")), 2)  # the hook and the zoom script
        self.assertEqual([e["text"] for e in dom.find("td", data_key="name")], [HOSTILE_NAME])
        labels = [e["text"] for e in dom.with_class("burst-label")]
        self.assertEqual(len(labels), 1)
        self.assertIn(HOSTILE_NAME, labels[0])

    def test_screenshot_size_and_content(self):
        shot = os.path.join(ARGS.work, "shot.png")
        start = time.monotonic()
        chromium("--window-size=1280,1600", "--screenshot=" + shot, url(self.page_path))
        type(self).timings["screenshot"] = time.monotonic() - start
        width, height, bpp, rows = png_pixels(shot)
        self.assertEqual((width, height), (1280, 1600))
        colours, white, recorded, levelled = set(), 0, 0, 0
        for row in rows:
            for i in range(0, len(row), bpp):
                px = row[i:i + 3]
                colours.add(px)
                if px == b"\xff\xff\xff":
                    white += 1
                # The outlines' colours (#3465a4 as recorded, #4e9a06 after the AGC), allowing for smoothing.
                if abs(px[0] - 0x34) < 12 and abs(px[1] - 0x65) < 12 and abs(px[2] - 0xa4) < 12:
                    recorded += 1
                if abs(px[0] - 0x4e) < 12 and abs(px[1] - 0x9a) < 12 and abs(px[2] - 0x06) < 12:
                    levelled += 1
        self.assertGreater(len(colours), 200)  # text, outlines, the spectrogram's palette
        self.assertLess(white, 0.9 * width * height)
        self.assertGreater(recorded, 5000)
        self.assertGreater(levelled, 5000)

    def test_prints_on_a4_landscape(self):
        pdf = os.path.join(ARGS.work, "call.pdf")
        chromium("--no-pdf-header-footer", "--print-to-pdf=" + pdf, url(self.page_path))
        boxes = re.findall(rb"/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]", read_bytes(pdf))
        self.assertTrue(boxes)
        for w, h in boxes:  # A4 landscape: 297 x 210 mm = 841.9 x 595.3 points
            self.assertAlmostEqual(float(w), 841.9, delta=1.5)
            self.assertAlmostEqual(float(h), 595.3, delta=1.5)

    def test_index_lists_links_and_sorts(self):
        folder = os.path.join(ARGS.work, "many")
        r = program("analyze", "--json", "--events", "call.events", "--report", folder, "v23.wav", "call.wav", "cut.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        summaries = {j["file"]: j for j in map(json.loads, r.stdout.splitlines()) if j["event"] == "summary"}
        index = os.path.join(folder, "index.html")
        text = read_text(index)
        click = """<script>
document.querySelectorAll('th button')[1].click();
document.body.setAttribute('data-order', Array.prototype.map.call(document.querySelectorAll('tbody tr'),
  function (r) { return r.cells[0].textContent; }).join('|'));
</script>"""
        path = os.path.join(folder, "sorted.html")
        write_text(path, without_policy(text, inject_body=click))
        dom = DomTree(chromium("--dump-dom", url(path)))
        order = dom.find("body")[0]["attrs"]["data-order"].split("|")
        self.assertEqual(order, sorted(summaries, key=lambda f: summaries[f]["duration"]))
        dom = DomTree(chromium("--dump-dom", url(index)))
        self.assertEqual(dom.find("html")[0]["attrs"].get("data-sort"), "ready")
        rows = dom.find("tr")[1:]
        self.assertEqual(len(rows), 3)
        links = [a["attrs"]["href"] for a in dom.find("a")]
        self.assertEqual(sorted(links), ["call.html", "cut.html", "v23.html"])
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(folder, link)))
        cells = [[c["text"] for c in dom.elements[dom.elements.index(row) + 1:] if c["tag"] == "td"][:7] for row in rows]
        by_file = {c[0]: c for c in cells}
        self.assertEqual(by_file["v23.wav"][3], "0123456789")
        self.assertEqual(by_file["v23.wav"][4], "9*")
        self.assertEqual(by_file["cut.wav"][2], "failed")
        self.assertEqual(by_file["call.wav"][5], "ok")
        # One call each; the cut one too (its ring and burst).
        self.assertEqual([by_file[f][6] for f in ("v23.wav", "call.wav", "cut.wav")], ["1", "1", "1"])


def main():
    global ARGS, CHROMIUM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.program = os.path.abspath(ARGS.program)
    ARGS.work = os.path.abspath(ARGS.work)
    CHROMIUM = find_chromium()
    if not CHROMIUM:
        print("no Chromium found (set TESSIC_CHROMIUM or install chromium)")
        sys.exit(1 if os.environ.get("TESSIC_REQUIRE_BROWSER") else 77)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    os.environ.setdefault("TESSIC_VAXO_INI", os.path.join(ARGS.work, "tessic_vaxo.ini"))
    start = time.monotonic()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    print("browser check: %.1f s in all (%s)" % (time.monotonic() - start, ", ".join(
        "%s %.2f s" % kv for kv in sorted(ReportInBrowser.timings.items()))))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
