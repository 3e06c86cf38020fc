// Parts of tessic-vtool listen on their own: caller-ID messages of a live
// line handed on as they complete, and the lines of an --events-from feed.
#include "host/cli/line_event_feed.h"
#include "host/line/live_cid_assembler.h"
#include "signals/cid_message.h"
#include "tests/support/cid_grouping_reference.h"
#include "tessic_vtool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tessic::cli {
namespace {

using callerid::grouped_message;
using line::live_cid_assembler;

// Feeds a message: a carrier at `block`, then the bytes one block apart.
std::vector<grouped_message> feed(live_cid_assembler& a, std::size_t block, const std::vector<uint8_t>& bytes) {
  std::vector<grouped_message> out;
  a.carrier(block, out);
  for (std::size_t i = 0; i < bytes.size(); ++i) a.byte(bytes[i], block + 1 + i, out);
  return out;
}

TEST(LiveCidAssembler, CompleteMessageIsHandedOnAtItsChecksum) {
  live_cid_assembler a;
  std::vector<grouped_message> out;
  a.byte(0x55, 0, out);  // before any carrier: stray
  const std::vector<uint8_t> msg{0x04, 0x02, 0x31, 0x32, 0x97};
  out = feed(a, 10, {msg.begin(), msg.end() - 1});
  EXPECT_TRUE(out.empty());
  a.byte(msg.back(), 15, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, msg);
  EXPECT_EQ(out[0].carrier_block, 10u);
  EXPECT_EQ(out[0].end_block, 15u);
  // What follows the checksum is counted, not a message; nothing is left to close.
  out.clear();
  a.byte(0x7f, 16, out);
  a.tick(100, out);
  a.finish(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(a.extra_bytes(), 1u);
  EXPECT_EQ(a.stray_bytes(), 1u);
  EXPECT_EQ(a.carriers(), 1u);
}

TEST(LiveCidAssembler, ShortMessageIsClosedByCarrierQuietOrEnd) {
  const std::vector<uint8_t> part{0x80, 0x10, 0x01};
  struct closing {
    const char* label;
    void (*close)(live_cid_assembler&, std::vector<grouped_message>&);
    std::size_t messages;  // handed on by the closing step
  };
  const closing cases[] = {
      {"next carrier", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.carrier(40, o); }, 1},
      {"quiet past the limit",
       [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.tick(3 + live_cid_assembler::kQuietBlocks + 1, o); },
       1},
      {"quiet up to the limit",
       [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.tick(3 + live_cid_assembler::kQuietBlocks, o); },
       0},
      {"end", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.finish(o); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    live_cid_assembler a;
    EXPECT_TRUE(feed(a, 0, part).empty());
    std::vector<grouped_message> out;
    c.close(a, out);
    ASSERT_EQ(out.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(out[0].bytes, part);
    }
  }
  // A carrier notice no byte followed is counted and never handed on.
  live_cid_assembler a;
  std::vector<grouped_message> out;
  a.carrier(0, out);
  a.tick(1000, out);
  a.carrier(1001, out);
  a.finish(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(a.empty_carriers(), 2u);
}

// Kept, an empty carrier is a message without bytes at its notice's block,
// closed by the next notice, by the end, or once it has been quiet for
// kEmptyQuietBlocks (a byte before then is still its own).
TEST(LiveCidAssembler, EmptyCarriersKeptAreHandedOnWithoutBytes) {
  constexpr std::size_t quiet = live_cid_assembler::kEmptyQuietBlocks;
  struct closing {
    const char* label;
    void (*close)(live_cid_assembler&, std::vector<grouped_message>&);
    std::size_t messages;
  };
  const closing cases[] = {
      {"next carrier", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.carrier(12, o); }, 1},
      {"end", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.finish(o); }, 1},
      {"quiet past the limit", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.tick(10 + quiet + 1, o); }, 1},
      {"quiet up to the limit", [](live_cid_assembler& a, std::vector<grouped_message>& o) { a.tick(10 + quiet, o); }, 0},
      // The ordinary quiet limit does not close a carrier still waiting for its first byte.
      {"a byte's quiet limit", [](live_cid_assembler& a, std::vector<grouped_message>& o) {
         a.tick(10 + live_cid_assembler::kQuietBlocks + 1, o); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    live_cid_assembler a(true);
    std::vector<grouped_message> out;
    a.carrier(10, out);
    EXPECT_EQ(a.open_block(), std::optional<std::size_t>(10));
    c.close(a, out);
    ASSERT_EQ(out.size(), c.messages);
    if (c.messages) {
      EXPECT_TRUE(out[0].bytes.empty());
      EXPECT_EQ(out[0].carrier_block, 10u);
      EXPECT_EQ(out[0].end_block, 10u);
    }
  }
  // Bytes late after the notice, within the limit, are its message.
  live_cid_assembler a(true);
  std::vector<grouped_message> out;
  a.carrier(0, out);
  a.tick(quiet, out);
  const std::vector<uint8_t> msg{0x04, 0x02, 0x31, 0x32, 0x97};
  for (std::size_t i = 0; i < msg.size(); ++i) a.byte(msg[i], quiet + i, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, msg);
  EXPECT_EQ(a.open_block(), std::nullopt);
}

// The message behind stray bytes, live: handed on at its own checksum, and
// in the end the same messages as the whole-file grouping gives.
TEST(LiveCidAssembler, FindsTheMessageBehindStrayBytesAsTheFileDoes) {
  using bytes = std::vector<uint8_t>;
  const auto cat = [](std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const bytes mdmf = synth::mdmf_message().date_time("12241345").number("5551234567").bytes();
  const bytes sdmf = synth::sdmf_message("12241345", "5551234");
  // A name holding 80 00 80, itself a valid empty message: not to be taken
  // before the message around it is complete.
  const bytes nested = synth::mdmf_message().number("555").param(0x07, std::string("\x80\x00\x80", 3)).bytes();
  bytes damaged = sdmf;
  damaged.back() ^= 0x11;
  const struct {
    const char* name;
    bytes in;
    bool at_checksum;  // handed on as the message's last byte comes
  } cases[] = {
      {"clean", mdmf, true},
      {"0xff before mdmf", cat({{0xff}, mdmf}), true},
      {"0xff before sdmf", cat({{0xff}, sdmf}), true},
      {"stray 0x80 before sdmf", cat({{0x80}, sdmf}), true},
      // 04 80: a message of 131 bytes could still come; known at the end.
      {"stray 0x04 before mdmf", cat({{0x04}, mdmf}), false},
      {"two stray bytes, trailing bytes", cat({{0xff, 0x13}, sdmf, {0x55}}), true},
      {"two messages", cat({sdmf, mdmf}), true},
      {"a message inside a name", cat({{0xff}, nested}), true},
      {"damaged", damaged, false},
      {"cut short", bytes(mdmf.begin(), mdmf.begin() + 9), false},
      {"only a stray byte", {0xff}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live_cid_assembler a;
    std::vector<grouped_message> live;
    std::vector<callerid::cid_report> reports{{true, 0, 5}};
    a.carrier(5, live);
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      a.byte(c.in[i], 6 + i, live);
      reports.push_back({false, c.in[i], 6 + i});
    }
    EXPECT_EQ(live.size(), c.at_checksum ? 1u : 0u);
    a.finish(live);
    const auto file = callerid::group_cid_reports(reports);
    ASSERT_EQ(live.size(), file.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(live[i].bytes, file[i].bytes);
      EXPECT_EQ(live[i].skipped, file[i].skipped);
      EXPECT_EQ(live[i].end_block, file[i].end_block);
    }
    std::size_t discarded = 0;
    for (const auto& g : file) discarded += g.discarded;
    EXPECT_EQ(a.extra_bytes(), discarded);
  }
}

TEST(LineEventFeed, LinesOfTheFeed) {
  struct feed_case {
    const char* text;
    std::optional<fed_event> event;
    const char* error;  // part of the message, or null
  };
  const feed_case cases[] = {
      {"1 hook-off", fed_event{0, TESSIC_EVENT_HOOK_OFF}, nullptr},
      {"  4\\tring  # first ring\\r", fed_event{3, TESSIC_EVENT_RINGING}, nullptr},
      {"# a comment", std::nullopt, nullptr},
      {"   ", std::nullopt, nullptr},
      {"5 ring", std::nullopt, "not a line number from 1 to 4"},
      {"0 ring", std::nullopt, "not a line number"},
      {"1x ring", std::nullopt, "not a line number"},
      {"-1 ring", std::nullopt, "not a line number"},
      {"2 ringing", std::nullopt, "unknown event 'ringing'"},
      {"hook-off", std::nullopt, "expected 'LINE EVENT'"},
      // What the feed holds reaches the terminal in the message: escaped.
      {"2 \x1b]0;owned\x07", std::nullopt, "unknown event '\\x1b]0;owned\\x07'"},
      {"\x1b[2J ring", std::nullopt, "line '\\x1b[2J' is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    for (std::size_t at; (at = text.find("\\t")) != std::string::npos;) text.replace(at, 2, "\t");
    for (std::size_t at; (at = text.find("\\r")) != std::string::npos;) text.replace(at, 2, "\r");
    const feed_parse p = parse_feed_line(text, 4);
    ASSERT_EQ(p.event.has_value(), c.event.has_value());
    if (c.event) {
      EXPECT_EQ(p.event->line, c.event->line);
      EXPECT_EQ(p.event->code, c.event->code);
    }
    ASSERT_EQ(p.error.has_value(), c.error != nullptr);
    if (c.error) {
      EXPECT_NE(p.error->find(c.error), std::string::npos) << *p.error;
    }
  }
}

// Lines as the feed reads them from a file: a line too long to be one is
// refused whole, never applied as the event its first part reads as; the
// last line of the file needs no newline. Each case ends with "1 ring", the
// event that tells the feed has read everything before it.
TEST(LineEventFeed, OverlongLinesAreRefusedWhole) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TESSIC_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "live-parts";
  fs::create_directories(dir);
  struct feed_case {
    const char* label;
    std::string text;
    std::vector<uint32_t> want;
  };
  const std::string longest = "1 hook-off" + std::string(1024 - 10, ' ');  // 1024 bytes: still a line
  const feed_case cases[] = {
      {"1024 bytes", longest + "\n1 ring", {TESSIC_EVENT_HOOK_OFF, TESSIC_EVENT_RINGING}},
      {"1025 bytes, the event first", longest + "x\n1 ring", {TESSIC_EVENT_RINGING}},
      {"1025 bytes of spaces after the event", longest + " \n1 ring", {TESSIC_EVENT_RINGING}},
      {"far longer", "1 hook-on" + std::string(100000, ' ') + "\n1 ring\n", {TESSIC_EVENT_RINGING}},
      {"the lines around it are kept", "1 hook-off\n" + longest + "x\n1 ring", {TESSIC_EVENT_HOOK_OFF, TESSIC_EVENT_RINGING}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / ("feed-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file, std::ios::binary) << c.text;
    std::vector<uint32_t> got;
    {
      line_event_feed f(file.string(), 1);
      // The feed reads on a thread of its own: wait for the last event.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while ((got.empty() || got.back() != TESSIC_EVENT_RINGING) && std::chrono::steady_clock::now() < until) {
        f.take(0, got);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    EXPECT_EQ(got, c.want);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace tessic::cli
