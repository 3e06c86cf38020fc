// What analyze prints, from results built by hand: the timeline for a
// terminal and the JSON lines, with hostile caller-ID text, a file that could
// not be analysed, and the character rules of terminal_text and pad.
#include "host/cli/report_format.h"
#include "host/cli/terminal_name.h"

#include "host/callerid/cid_message_parser.h"
#include "signals/cid_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tessic::cli {
namespace {

using json = nlohmann::json;

timeline_entry entry(timeline_entry::kind what, std::size_t block, uint32_t code = 0) {
  timeline_entry e{};
  e.what = what;
  e.block = block;
  e.code = code;
  return e;
}

timeline_entry caller_id_entry(const std::vector<uint8_t>& bytes, std::size_t block) {
  timeline_entry e = entry(timeline_entry::kind::caller_id, block);
  e.group.bytes = bytes;
  e.group.end_block = block + 10;
  e.message = callerid::parse_cid_message(bytes);
  return e;
}

// A call: ringing, a caller ID whose name carries an escape sequence, a
// newline and a C1 control, then the keys 1 and #.
analysis_result hostile_call() {
  analysis_result r;
  r.path = "call.wav";
  r.source.format = "WAV";
  r.source.sample_rate = 8000;
  r.source.channels = 1;
  r.source.frames = 16000;
  r.samples = 16000;
  r.blocks = 100;
  r.entries.push_back(entry(timeline_entry::kind::line_event, 0, TESSIC_EVENT_RINGING));
  const std::string name = "EVE\x1b[2J\nX\x85\xe9";  // ESC [2J, LF, NEL (C1), e-acute
  r.entries.push_back(caller_id_entry(synth::mdmf_message().date_time("12241345").number("5551234").name(name).bytes(), 25));
  r.entries.push_back(entry(timeline_entry::kind::dtmf, 60, 1));
  r.entries.push_back(entry(timeline_entry::kind::dtmf, 70, 15));
  return r;
}

TEST(ReportFormat, TimelineShowsHostileTextEscaped) {
  const std::string t = timeline_text(hostile_call());
  EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
  EXPECT_NE(t.find("EVE\\x1b[2J\\x0aX\\x85\xc3\xa9"), std::string::npos) << t;
  EXPECT_NE(t.find("12-24 13:45"), std::string::npos) << t;
  EXPECT_NE(t.find("line       ring\n"), std::string::npos) << t;
  EXPECT_NE(t.find("summary: 1 caller ID message(s), 1 valid; keys \"1#\"; 100 blocks"), std::string::npos) << t;
}

TEST(ReportFormat, JsonLinesAreOneValidObjectEachEndingWithTheSummary) {
  analysis_result r = hostile_call();
  r.path = "bad\xff.wav";  // not UTF-8: replaced, the line stays valid JSON
  const std::vector<std::string> lines = json_lines(r);
  ASSERT_EQ(lines.size(), r.entries.size() + 1);
  std::vector<json> objects;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find('\n'), std::string::npos);
    objects.push_back(json::parse(l));  // throws on invalid JSON
  }
  EXPECT_EQ(objects[1]["event"], "caller_id");
  EXPECT_EQ(objects[1]["status"], "ok");
  EXPECT_EQ(objects[1]["fields"]["name"], "EVE\x1b[2J\nX\xc2\x85\xc3\xa9");  // as sent, escaped by JSON
  EXPECT_EQ(objects[3]["key"], "#");
  const json& summary = objects.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["ok"], true);
  EXPECT_EQ(summary["caller_ids"], 1);
  EXPECT_EQ(summary["caller_ids_ok"], 1);
  EXPECT_EQ(summary["dtmf"], "1#");
  EXPECT_EQ(summary["blocks"], 100);
}

// The caller ID's burst could not be measured: the diagnostics are there,
// every key null, as for a burst measured in part; without a byte there is
// no message to time.
TEST(ReportFormat, DiagnosticsKeysAreAlwaysThere) {
  analysis_result r = hostile_call();
  const auto diagnostics_of = [](const analysis_result& a) { return json::parse(json_lines(a)[1]).at("diagnostics"); };
  const json none = diagnostics_of(r);
  ASSERT_TRUE(none.is_object());
  diagnostics::fsk_burst_diagnostics measured;
  measured.mark = diagnostics::measured_tone{1200.0, 1200.0, -20.0};
  measured.level_dbm0 = -20.0;
  r.entries[1].burst = measured;
  const json some = diagnostics_of(r);
  std::vector<std::string> keys, some_keys;
  for (const auto& [key, value] : none.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_null()) << key;
  }
  for (const auto& [key, value] : some.items()) some_keys.push_back(key);
  EXPECT_EQ(keys, some_keys);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "snr_db"), keys.end());
  EXPECT_EQ(some.at("level_dbm0"), -20.0);
  EXPECT_TRUE(some.at("message_ms").is_null());  // no byte: not timed
  measured.message_ms = 327.5;
  r.entries[1].burst = measured;
  EXPECT_EQ(diagnostics_of(r).at("message_ms"), 327.5);
}

TEST(ReportFormat, AFileThatCouldNotBeAnalysed) {
  analysis_result r;
  r.path = "missing.wav";
  r.error = "cannot open: No such file or directory";
  EXPECT_EQ(timeline_text(r), "missing.wav: error: cannot open: No such file or directory\n");
  const std::vector<std::string> lines = json_lines(r);
  ASSERT_EQ(lines.size(), 1u);
  const json s = json::parse(lines[0]);
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(s["error"], "cannot open: No such file or directory");
  EXPECT_FALSE(s.contains("blocks"));
}

TEST(ReportFormat, TerminalTextAndPadding) {
  struct Case {
    std::vector<uint8_t> latin1;
    std::string shown;
  };
  const Case cases[] = {
      {{'A', 'b', ' ', '~'}, "Ab ~"},
      {{0x00, 0x1f, 0x7f}, "\\x00\\x1f\\x7f"},  // C0 and DEL
      {{0x80, 0x9f}, "\\x80\\x9f"},             // C1
      {{0xa0, 0xe9, 0xff}, "\xc2\xa0\xc3\xa9\xc3\xbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_text(c.latin1), c.shown);
  EXPECT_EQ(pad("J\xc3\xb6rg", 6), "J\xc3\xb6rg  ");  // four characters, five bytes
  EXPECT_EQ(pad("longer than", 4), "longer than");
}

// Names (files, devices) and messages that hold them, for a terminal.
TEST(ReportFormat, TerminalNames) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"call.wav", "call.wav"},
      {"ring\x1b]0;owned\x07.wav", "ring\\x1b]0;owned\\x07.wav"},  // C0
      {"a\xc2\x9b" "2Jb", "a\\xc2\\x9b" "2Jb"},                     // C1 (CSI)
      {"J\xc3\xb6rg \xe2\x82\xac", "J\xc3\xb6rg \xe2\x82\xac"},             // letters, the euro sign
      {"\xff\xc3", "\\xff\\xc3"},                                     // not UTF-8
      // Bidirectional embeddings, overrides and isolates reorder what
      // follows: "evil<RLO>vaw.exe" would show as "evilexe.wav".
      {"evil\xe2\x80\xaevaw.exe", "evil\\xe2\\x80\\xaevaw.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"\xe2\x80\xa9\xe2\x81\xa5", "\xe2\x80\xa9\xe2\x81\xa5"},  // U+2029 and U+2065 next to them pass
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_name(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace tessic::cli
