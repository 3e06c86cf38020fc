// --on-caller-id: a program run for each decoded caller ID, with the fields
// in environment variables. The fields come from the line, so from whoever
// placed the call: they are never given to a shell nor put on the command
// line, and the program is started with posix_spawn on a thread of its own,
// so that a slow or hanging program costs the audio path nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace tessic::cli {

using environment = std::vector<std::pair<std::string, std::string>>;

struct command_counts {
  std::size_t started = 0;
  std::size_t failed = 0;   // could not start, exited non-zero, killed, or timed out
  std::size_t skipped = 0;  // not started: too many still running
};

class caller_id_command {
 public:
  // argv[0] is looked up in PATH. Each run gets `timeout` to finish (then its
  // process group is killed); at most `most_running` run at once.
  caller_id_command(std::vector<std::string> argv, std::size_t lines, std::chrono::milliseconds timeout,
                    std::size_t most_running = 8);
  // Waits a moment for programs still running, then stops them.
  ~caller_id_command();
  caller_id_command(const caller_id_command&) = delete;
  caller_id_command& operator=(const caller_id_command&) = delete;

  // Queues one run for a line (0-based) and returns at once. The program
  // gets this process's environment less every TESSIC_ name, plus the
  // variables.
  void submit(std::size_t line, environment variables);

  // Stops taking runs, waits up to `grace` for those running, stops the rest
  // and returns the counts per line. Called once.
  std::vector<command_counts> finish(std::chrono::milliseconds grace);

 private:
  struct running {
    pid_t pid;
    std::size_t line;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
  };
  void loop();
  void start(std::size_t line, const environment& variables);
  void reap(bool stopping);
  void report_failure(std::size_t line, const std::string& why);

  std::vector<std::string> argv_;
  std::chrono::milliseconds timeout_;
  std::size_t most_running_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::size_t, environment>> queue_;
  bool stopping_ = false;
  std::vector<command_counts> counts_;  // guarded by mutex_
  std::vector<running> running_;        // the runner thread's
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace tessic::cli
