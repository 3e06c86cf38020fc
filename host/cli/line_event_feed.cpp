#include "host/cli/line_event_feed.h"

#include "host/cli/terminal_name.h"
#include "host/events/line_event_list.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tessic::cli {
namespace {

// Events waiting per line past this are dropped with a warning: a feed that
// floods a line must not grow the memory of a long run.
constexpr std::size_t kMostWaiting = 256;
// A feed line longer than this (without its newline) is refused whole: a
// part of it could read as an event it does not hold.
constexpr std::size_t kLongestLine = 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

feed_parse parse_feed_line(std::string_view text, std::size_t lines) {
  feed_parse r;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  text = trim(text);
  if (text.empty()) return r;
  const auto space = text.find_first_of(" \t");
  if (space == std::string_view::npos) {
    r.error = "expected 'LINE EVENT', such as '1 hook-off'";
    return r;
  }
  const std::string_view number = text.substr(0, space);
  const std::string_view name = trim(text.substr(space));
  std::size_t line = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), line);
  if (ec != std::errc() || end != number.data() + number.size() || line < 1 || line > lines) {
    r.error = "line '" + terminal_name(number) + "' is not a line number from 1 to " + std::to_string(lines);
    return r;
  }
  const auto code = events::event_code(name);
  if (!code) {
    r.error = "unknown event '" + terminal_name(name) + "' (events: " + events::event_names() + ")";
    return r;
  }
  r.event = fed_event{line - 1, *code};
  return r;
}

line_event_feed::line_event_feed(const std::string& source, std::size_t lines)
    : name_(source == "-" ? "standard input" : source), lines_(lines), waiting_(lines) {
  if (source == "-") {
    fd_ = STDIN_FILENO;
  } else {
    // Opened without blocking and then looked at, so that what is checked is
    // what is read (a name swapped for a FIFO in between cannot hang us).
    auto fail = [&](const std::string& why) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(source + ": " + why);
    };
    fd_ = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail("the events source is a directory");
    if (S_ISFIFO(st.st_mode)) {
      // Held open for writing too, so that a writer going away is no end of
      // the feed; the same FIFO, or none.
      const int rw = ::open(source.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      struct stat again {};
      if (rw < 0 || ::fstat(rw, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        const int err = errno;
        if (rw >= 0) ::close(rw);
        fail(rw < 0 ? std::strerror(err) : "the events source changed while it was opened");
      }
      ::close(fd_);
      fd_ = rw;
    }
    // The reads wait in poll; the descriptor itself blocks as before.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(std::strerror(errno));
    own_fd_ = true;
  }
  thread_ = std::thread([this] { loop(); });
}

line_event_feed::~line_event_feed() {
  stop_ = true;
  thread_.join();
  if (own_fd_) ::close(fd_);
}

void line_event_feed::handle(std::string_view text, bool overlong) {
  ++line_number_;
  if (overlong) {
    std::fprintf(stderr, "tessic-vtool: %s:%zu: longer than %zu bytes (ignored)\n", name_.c_str(), line_number_,
                 kLongestLine);
    return;
  }
  const feed_parse p = parse_feed_line(text, lines_);
  if (p.error) {
    std::fprintf(stderr, "tessic-vtool: %s:%zu: %s (ignored)\n", name_.c_str(), line_number_, p.error->c_str());
    return;
  }
  if (!p.event) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& q = waiting_[p.event->line];
  if (q.size() >= kMostWaiting) {
    std::fprintf(stderr, "tessic-vtool: %s:%zu: line %zu has %zu events waiting; this one is dropped\n",
                 name_.c_str(), line_number_, p.event->line + 1, q.size());
    return;
  }
  q.push_back(p.event->code);
}

void line_event_feed::take(std::size_t line, std::vector<uint32_t>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& q = waiting_[line];
  out.insert(out.end(), q.begin(), q.end());
  q.clear();
}

void line_event_feed::loop() {
  std::string pending;
  bool overlong = false;  // pending is the start of a line past kLongestLine
  char buf[4096];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      if (got < 0) std::fprintf(stderr, "tessic-vtool: %s: %s\n", name_.c_str(), std::strerror(errno));
      break;  // the end of a file or of standard input: no more events
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        handle(pending, overlong);
        pending.clear();
        overlong = false;
      } else if (pending.size() < kLongestLine) {
        pending.push_back(buf[i]);
      } else {
        overlong = true;
      }
    }
  }
  if ((!pending.empty() || overlong) && !stop_) handle(pending, overlong);
}

}  // namespace tessic::cli
