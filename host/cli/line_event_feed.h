// --events-from: line events read while listening, one "LINE EVENT" a line
// ("2 hook-off"; '#' starts a comment), from a file, standard input or a FIFO
// that a modem-control script or a GPIO watcher writes. A thread of its own
// reads them, so that a writer that is slow or silent never holds up the
// audio; each event waits for the next block of its line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessic::cli {

struct fed_event {
  std::size_t line = 0;  // 0-based
  uint32_t code = 0;
};

// Parses one line of the feed for `lines` lines; nullopt for a blank line or
// a comment, the error text for a bad one.
struct feed_parse {
  std::optional<fed_event> event;
  std::optional<std::string> error;
};
feed_parse parse_feed_line(std::string_view text, std::size_t lines);

class line_event_feed {
 public:
  // Opens the source ("-": standard input); throws std::runtime_error when it
  // cannot be opened. A FIFO is kept open for writing too, so that the feed
  // survives its writers coming and going.
  line_event_feed(const std::string& source, std::size_t lines);
  ~line_event_feed();
  line_event_feed(const line_event_feed&) = delete;
  line_event_feed& operator=(const line_event_feed&) = delete;

  // Appends the codes waiting for a line (0-based), oldest first. Never blocks
  // for long: the reader holds the lock only to append.
  void take(std::size_t line, std::vector<uint32_t>& out);

 private:
  void loop();
  void handle(std::string_view text, bool overlong);

  std::string name_;
  std::size_t lines_;
  int fd_ = -1;
  bool own_fd_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::deque<uint32_t>> waiting_;
  std::size_t line_number_ = 0;
  std::thread thread_;
};

}  // namespace tessic::cli
