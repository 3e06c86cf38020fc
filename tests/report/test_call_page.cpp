// Report pages from JSON records: whatever a record holds is escaped
// everywhere it appears, a failed burst gets its likeliest cause, and the
// page is drawn from the records alone.
#include "host/report/burst_verdict.h"
#include "host/report/call_page.h"
#include "host/report/report_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tessic::report;

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// A call as analyze --json gives it, with markup wherever text comes from
// outside: the file name, the caller's fields, an unknown parameter.
std::vector<json> hostile_call(const std::string& evil) {
  const std::string file = "calls/" + evil + ".wav";
  return {
      json{{"file", file}, {"time", 0.0}, {"event", "line_event"}, {"name", "plug-in"}},
      json{{"file", file}, {"time", 0.2}, {"event", "line_event"}, {"name", "ring"}},
      json{{"file", file},           {"time", 0.9},
           {"event", "caller_id"},   {"bytes", "80 03 07 01 3c 00"},
           {"checksum_ok", true},    {"fields", {{"number", evil}, {"name", evil}, {"param_" + evil, evil}}},
           {"type", "mdmf"},         {"status", "ok"},
           {"end_time", 1.2},        {"extra_bytes", 0}},
      json{{"file", file}, {"time", 1.3}, {"event", "caller_id"}, {"bytes", "80"}, {"checksum_ok", false},
           {"fields", json::object()}, {"type", "mdmf"}, {"status", "truncated"}, {"end_time", 1.3},
           {"extra_bytes", 0}},
      json{{"file", file}, {"time", 2.0}, {"event", "line_event"}, {"name", "hook-off"}},
      json{{"file", file}, {"time", 2.5}, {"event", "dtmf"}, {"key", "#"}, {"code", 15}},
      json{{"file", file},      {"event", "summary"}, {"ok", true},     {"duration", 3.0},  {"blocks", 150},
           {"source", {{"format", evil}, {"sample_rate", 8000}, {"channels", 1}, {"frames", 24000}}},
           {"caller_ids", 2},   {"caller_ids_ok", 1},  {"carriers", 2}, {"stray_cid_bytes", 0}, {"dtmf", "#"}},
  };
}

TEST(CallPage, EveryOutsideTextEscaped) {
  const std::string evil = "<script>alert('x')</script>\"&<img src=x onerror=alert(2)>";
  const auto records = hostile_call(evil);
  const std::vector<int16_t> pcm(24000, 0);
  const auto audio = whole_call_audio(pcm, pcm, records, 1088);
  const std::string page =
      call_page(records, audio, {{{"line events", evil}}, "tessic-vtool test", ""});
  EXPECT_EQ(count(page, "<script"), 1u);  // the page's own zoom script
  EXPECT_EQ(count(page, "<img"), 0u);
  EXPECT_EQ(count(page, evil), 0u);
  const std::string shown = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;&lt;img src=x onerror=alert(2)&gt;";
  // File name (title, heading, settings), fields, the unknown parameter's key,
  // the source format, the header setting, timeline label and event table.
  EXPECT_GE(count(page, shown), 10u);
  EXPECT_NE(page.find("data-key=\"name\" data-value=\"" + shown + "\"><bdi>" + shown + "</bdi>"), std::string::npos);

  index_entry e{records, evil + ".html"};
  const std::string index = index_page({e}, "tessic-vtool test");
  EXPECT_EQ(count(index, "<script"), 1u);
  EXPECT_EQ(count(index, evil), 0u);
  EXPECT_NE(index.find("href=\"%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E%22%26%3Cimg%20src%3Dx%20onerror%3Dalert"
                       "%282%29%3E.html\""),
            std::string::npos);
}

// A page's file name may hold what a link reads as a fragment, a query, an
// escape or a scheme; the link still names that file.
TEST(ReportIndex, LinksNameTheirPages) {
  struct row {
    std::string page;
    std::string href;
  };
  const row rows[] = {
      {"call.html", "call.html"},
      {"call#1.html", "call%231.html"},
      {"x:y.html", "x%3Ay.html"},
      {"p%41.html", "p%2541.html"},
      {"what?.html", "what%3F.html"},
      {"two words.html", "two%20words.html"},
      {"\xc3\xa9t\xc3\xa9.html", "%C3%A9t%C3%A9.html"},
  };
  for (const auto& r : rows) {
    const std::string index = index_page({index_entry{hostile_call("x"), r.page}}, "tessic-vtool test");
    EXPECT_NE(index.find("<a href=\"" + r.href + "\">"), std::string::npos) << r.page;
  }
}

TEST(CallPage, DrawsWhatTheRecordsSay) {
  const auto records = hostile_call("x");
  const call_audio audio(1088);  // no audio: the page still states everything
  const std::string page = call_page(records, audio, {{}, "tessic-vtool test", "index.html"});
  EXPECT_EQ(count(page, "<g class=\"marker line-event\" data-t="), 3u);
  EXPECT_EQ(count(page, "<g class=\"marker dtmf\" data-t=\"2.50\" data-key=\"#\""), 1u);
  EXPECT_EQ(count(page, "<g class=\"burst ok\" data-t=\"0.90\""), 1u);
  EXPECT_EQ(count(page, "<g class=\"burst failed\" data-t=\"1.30\""), 1u);
  EXPECT_EQ(count(page, "<section class=\"burst "), 2u);
  EXPECT_EQ(count(page, "class=\"cause-name\">truncated<"), 1u);
  // Off hook from 2.0 s to the end; on hook from the plug-in until then.
  EXPECT_NE(page.find("class=\"on-hook\" data-from=\"0.00\" data-to=\"2.00\""), std::string::npos);
  EXPECT_NE(page.find("class=\"off-hook\" data-from=\"2.00\" data-to=\"3.00\""), std::string::npos);
  EXPECT_NE(page.find("<a href=\"index.html\">"), std::string::npos);

  std::vector<json> no_summary(records.begin(), records.end() - 1);
  EXPECT_THROW(call_page(no_summary, audio, {}), std::invalid_argument);
}

TEST(BurstVerdict, LikeliestCause) {
  struct row {
    json record;
    std::string cause;
  };
  const auto with = [](const char* status, json diag) {
    json r{{"event", "caller_id"}, {"status", status}};
    if (!diag.is_null()) r["diagnostics"] = diag;
    return r;
  };
  const row rows[] = {
      {with("ok", json{{"level_dbm0", -60.0}}), ""},  // a valid message has no cause to state
      {with("truncated", nullptr), "truncated"},
      {with("bad_checksum", nullptr), "corrupted"},
      {with("unknown_type", nullptr), "unknown message type"},
      {with("bad_parameter", nullptr), "malformed"},
      {with("bad_checksum", json{{"level_dbm0", -54.0}, {"snr_db", 30.0}}), "too quiet"},
      {with("bad_checksum", json{{"level_dbm0", -20.0}, {"snr_db", 7.0}}), "too noisy"},
      {with("truncated", json{{"level_dbm0", -20.0}, {"snr_db", 30.0},
                              {"mark", {{"offset_pct", 3.4}}}, {"space", {{"offset_pct", 0.1}}}}),
       "tones off frequency"},
      {with("bad_checksum", json{{"level_dbm0", -20.0}, {"snr_db", 30.0}, {"twist_db", -12.0}}), "too much twist"},
      {with("truncated", json{{"level_dbm0", -20.0}, {"snr_db", 30.0}}), "truncated"},  // diagnostics clear it
      // Sent as keys: the worst key's tones.
      {with("bad_key", json{{"keys", json::array({json{{"key", "A"}, {"row", {{"dbm0", -10.0}}}, {"column", {{"dbm0", -11.0}}}}})}}),
       "a key out of place"},
      {with("truncated", json{{"keys", json::array({json{{"key", "A"}, {"row", {{"dbm0", -33.0}}}, {"column", {{"dbm0", -12.0}}}}})}}),
       "too quiet"},
      {with("truncated", json{{"keys", json::array({json{{"key", "4"}, {"twist_db", -9.5}}})}}), "too much twist"},
  };
  for (const auto& r : rows) {
    const auto v = judge_burst(r.record);
    EXPECT_EQ(v.cause, r.cause) << r.record.dump();
    EXPECT_EQ(v.detail.empty(), r.cause.empty());
  }
}

}  // namespace
