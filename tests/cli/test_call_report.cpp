// The report's side of analyze: the page follows the analysis as its audio
// observer, and what goes wrong in keeping the audio fails the page (with
// the reason in the file's summary), never the analysis.
#include "host/cli/call_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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
