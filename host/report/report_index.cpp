/*
 * Reduces each recording's JSON records to a flat row and writes the rows as one HTML page with
 * its style and sort script inside. Rows hold raw text; escaping happens only as cells are
 * written. Each cell carries its sort key in data-v beside what it shows, and the script reorders
 * the rows in the browser from those keys alone. Both index_page overloads end in the one taking
 * rows, so a caller can reduce recordings one at a time and drop their records.
 */
#include "host/report/report_index.h"

#include "host/report/call_list.h"
#include "host/report/call_page.h"
#include "host/report/html_text.h"

namespace tessic::report {
namespace {

// Sorts the table by the clicked column (again: the other way), numerically
// by each cell's data-v. Without '<' and '&' so the page stays well-formed XML.
constexpr const char* kSortScript = R"JS(
(function () {
  var table = document.getElementById('recordings');
  if (!table) return;
  var body = table.tBodies[0];
  table.querySelectorAll('th button').forEach(function (button, column) {
    button.addEventListener('click', function () {
      var down = button.getAttribute('data-order') === 'up';
      table.querySelectorAll('th button').forEach(function (b) { b.removeAttribute('data-order'); });
      button.setAttribute('data-order', down ? 'down' : 'up');
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (p, q) {
        var a = p.cells[column].getAttribute('data-v'), b = q.cells[column].getAttribute('data-v');
        var d = (column === 0 || isNaN(+a) || isNaN(+b)) ? a.localeCompare(b) : a - b;
        return down ? -d : d;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
  document.documentElement.setAttribute('data-sort', 'ready');
})();
)JS";
// SHA-256 of kSortScript, base64, for the page's policy (checked in the browser test).
constexpr const char* kSortScriptHash = "Bh+IxrM7PWjU1yi018b7yHtXpavNqYzp6zlm8FVQ6dc=";

// sort_value is escaped here, but shown goes in as markup, so callers must escape any text in it
// first.
std::string cell(const std::string& sort_value, const std::string& shown, const char* cls = "") {
  return std::string("<td") + (*cls ? std::string(" class=\"") + cls + "\"" : "") + " data-v=\"" +
         html_text(sort_value) + "\">" + shown + "</td>";
}

}  // namespace

index_row index_row_of(const index_entry& e) {
  const call_view v = read_call_view(e.records);
  const json& sum = *v.summary;
  index_row row;
  row.file = v.file;
  row.analysed = v.analysed;
  row.duration = v.duration;
  // The first burst with status "ok" decides and ends the loop; "failed" stands only if none is
  // ok. Statuses failed, ok give "yes" with the second burst's number.
  row.found = "no";
  for (const auto& b : v.bursts) {
    if (b.status != "ok") {
      if (row.found == "no") row.found = "failed";
      continue;
    }
    row.found = "yes";
    // An ok burst without a fields object still counts as found and leaves the number empty.
    if (const auto f = b.record->find("fields"); f != b.record->end() && f->is_object()) {
      if (f->contains("number")) row.number = value_text((*f)["number"]);
      else if (f->contains("number_absence")) row.number = "(" + value_text((*f)["number_absence"]) + ")";
    }
    break;
  }
  row.keys = sum.value("dtmf", "");
  row.status = v.ok ? "ok" : !v.analysed ? "error: " + v.error : "not ok";
  // Replaces a plain "ok" only; an error or "not ok" keeps its own text.
  if (v.ok && row.found == "failed") row.status = "caller ID failed";
  if (v.analysed) row.calls = find_calls(v).size();
  row.href = e.href;
  return row;
}

std::string index_page(const std::vector<index_entry>& entries, const std::string& generator) {
  std::vector<index_row> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back(index_row_of(e));
  return index_page(rows, generator);
}

std::string index_page(const std::vector<index_row>& rows, const std::string& generator) {
  std::string s;
  s += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  // The policy admits the script by its hash, so an edit to kSortScript needs a new
  // kSortScriptHash or the browser refuses to run it.
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_policy(kSortScriptHash) + "\"/>\n";
  s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  s += "<title>Call reports</title>\n<style>" + std::string(page_style()) +
       "table.recordings th button{font:inherit;font-weight:600;border:0;background:none;padding:0;cursor:pointer}"
       "table.recordings th button[data-order=up]::after{content:\" \\25B2\"}"
       "table.recordings th button[data-order=down]::after{content:\" \\25BC\"}"
       "table.recordings td,table.recordings th{padding:2px 16px 2px 0;border-bottom:1px solid #e0e0e0}"
       "</style>\n</head>\n<body>\n";
  s += "<h1>Call reports: " + std::to_string(rows.size()) + " recording" + (rows.size() == 1 ? "" : "s") +
       "</h1>\n<p>Click a column's heading to sort by it.</p>\n";
  s += "<table class=\"recordings\" id=\"recordings\">\n<thead><tr>";
  // The script takes a button's position as the cell index, so these headings must keep the order
  // of the cells below.
  for (const char* h : {"file", "duration (s)", "caller ID", "number", "keys", "status", "calls"})
    s += std::string("<th><button type=\"button\">") + h + "</button></th>";
  s += "</tr></thead>\n<tbody>\n";
  for (const auto& e : rows) {
    const std::string name = html_text(e.file);
    s += "<tr>";
    // bdi keeps a right-to-left name from reordering the text around it.
    s += cell(e.file, e.href.empty() ? "<bdi>" + name + "</bdi>"
                                     : "<a href=\"" + file_href(e.href) + "\"><bdi>" + name + "</bdi></a>");
    // Sorted on three decimals but shown with two: 1.231 and 1.234 both read 1.23 and still sort
    // apart.
    s += cell(fixed(e.duration, 3), e.analysed ? fixed(e.duration, 2) : "", "num");
    // Shown unescaped, which holds while found is one of index_row_of's fixed words.
    s += cell(e.found, e.found);
    s += cell(e.number, "<bdi class=\"mono\">" + html_text(e.number) + "</bdi>");
    s += cell(e.keys, "<bdi class=\"mono\">" + html_text(e.keys) + "</bdi>");
    s += cell(e.status, html_text(e.status));
    // Blank when not analysed, to differ from a counted 0; the script's numeric conversion still
    // sorts the blank as 0.
    const std::string calls = e.analysed ? std::to_string(e.calls) : "";
    s += cell(calls, calls, "num");
    s += "</tr>\n";
  }
  s += "</tbody></table>\n<footer>Written by " + html_text(generator) + ".</footer>\n";
  // The hash covers everything between the script tags, so not even a newline may be added there.
  s += "<script>" + std::string(kSortScript) + "</script>\n</body>\n</html>\n";
  return s;
}

}  // namespace tessic::report
