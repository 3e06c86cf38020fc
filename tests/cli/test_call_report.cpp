// The report's side of analyze: the page follows the analysis as its audio
// observer, and what goes wrong in keeping the audio fails the page (with
// the reason in the file's summary), never the analysis.
#include "host/cli/call_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tessic;
namespace fs = std::filesystem;

struct temp_dir {
  fs::path path;
  temp_dir() {
    std::string t = (fs::temp_directory_path() / "tessic-call-report-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~temp_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A second of audio with a ring, as the whole-file analysis gives it.
cli::analysis_result one_second() {
  cli::analysis_result r;
  r.path = "call.wav";
  r.samples = 8000;
  r.blocks = 50;
  line::timeline_entry ring{};
  ring.what = line::timeline_entry::kind::line_event;
  ring.block = 10;
  ring.code = TESSIC_EVENT_RINGING;
  r.entries.push_back(ring);
  return r;
}

TEST(CallReport, PageFollowsTheAudioOrFailsAloneWhenItCannotBeKept) {
  struct row {
    const char* name;
    bool gap;  // the audio comes with a gap, which the keeper refuses
  };
  for (const row r : {row{"kept", false}, row{"gap", true}}) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const std::string page = (dir.path / "call.html").string();
    files::output_rules rules;
    std::string error;
    auto writer = cli::report_writer::plan(page, {"call.wav"}, rules, {}, error);
    ASSERT_TRUE(writer) << error;
    cli::page_capture capture("call.wav");
    const std::vector<int16_t> pcm(8000, 1000);
    capture.recorded(std::span<const int16_t>(pcm).first(4000), 0);
    capture.recorded(std::span<const int16_t>(pcm).subspan(4000), r.gap ? 4160 : 4000);
    capture.stored(pcm, 0);
    auto result = one_second();
    capture.reported({line::line_output::kind::entry, result.entries[0], 0, {}});
    capture.finished(8000);
    EXPECT_EQ(capture.error().empty(), !r.gap) << capture.error();
    writer->write_page(0, result, capture);
    if (r.gap) {
      ASSERT_TRUE(result.error);
      EXPECT_NE(result.error->find("report " + page + ": keeping the audio: "), std::string::npos) << *result.error;
      EXPECT_FALSE(fs::exists(page));
      continue;
    }
    EXPECT_FALSE(result.error);
    std::ifstream in(page);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("class=\"env recorded\""), std::string::npos);  // drawn from the kept audio
    EXPECT_NE(text.find("class=\"call-audio\""), std::string::npos);    // the call to listen to
  }
}

}  // namespace

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// analyze keeps no entries in the result when it writes a page: the page
// draws the records its capture kept and the result's summary (its tally);
// the index shows each input's row; nothing is left beside the pages.
TEST(CallReport, PageAndIndexComeFromTheCaptureAndTheSummary) {
  struct row {
    const char* name;
    std::vector<std::string> inputs;
    bool folder;
  };
  for (const row& c : {row{"one page", {"call.wav"}, false}, row{"folder", {"call.wav", "other.wav"}, true}}) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string target = c.folder ? (dir.path / "pages/").string() : (dir.path / "call.html").string();
    files::output_rules rules;
    std::string error;
    auto writer = cli::report_writer::plan(target, c.inputs, rules, {}, error);
    ASSERT_TRUE(writer) << error;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      cli::page_capture capture(c.inputs[i]);
      const std::vector<int16_t> pcm(8000, 1000);
      capture.recorded(pcm, 0);
      capture.stored(pcm, 0);
      auto result = one_second();
      result.path = c.inputs[i];
      line::timeline_entry hook = result.entries[0];
      hook.block = 20;
      hook.code = TESSIC_EVENT_HOOK_OFF;
      capture.reported({line::line_output::kind::entry, result.entries[0], 0, {}});
      capture.reported({line::line_output::kind::entry, hook, 0, {}});
      capture.finished(8000);
      result.entries.clear();  // as analyze leaves it
      result.tally.keys = i == 0 ? "47" : "8";
      writer->write_page(i, result, capture);
      ASSERT_FALSE(result.error) << *result.error;
      const std::string page = read_all(writer->page_path(i));
      EXPECT_NE(page.find("data-event=\"line_event\" data-t=\"0.20\""), std::string::npos);  // the ring
      EXPECT_NE(page.find("data-event=\"line_event\" data-t=\"0.40\""), std::string::npos);  // the hook-off
      EXPECT_NE(page.find("<bdi id=\"file-name\">" + c.inputs[i] + "</bdi>"), std::string::npos);
      EXPECT_TRUE(capture.take_records().empty());  // handed over to the page
    }
    EXPECT_EQ(writer->write_index(), "");
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir.path).string());
    std::sort(names.begin(), names.end());
    if (!c.folder) {
      EXPECT_EQ(names, std::vector<std::string>{"call.html"});
      continue;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"pages/call.html", "pages/index.html", "pages/other.html"}));
    const std::string index = read_all(dir.path / "pages" / "index.html");
    for (const char* cell : {"<a href=\"call.html\"><bdi>call.wav</bdi></a>", "<a href=\"other.html\"><bdi>other.wav</bdi></a>",
                             "data-v=\"47\"", "data-v=\"8\""})
      EXPECT_NE(index.find(cell), std::string::npos) << cell;
  }
}

}  // namespace
