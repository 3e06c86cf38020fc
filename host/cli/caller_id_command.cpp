#include "host/cli/caller_id_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessic::cli {
namespace {

// Runs waiting in the queue past this are dropped (counted as skipped), so
// that a burst of calls cannot grow the queue without end.
constexpr std::size_t kMostQueued = 64;
// The wait in loop ends after this at the latest, which bounds how late an exit or a timeout is
// noticed.
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

caller_id_command::caller_id_command(std::vector<std::string> argv, std::size_t lines,
                                     std::chrono::milliseconds timeout, std::size_t most_running)
    : argv_(std::move(argv)), timeout_(timeout), most_running_(most_running), counts_(lines) {
  // Started in the body, when the members are all initialised, because loop uses them at once.
  thread_ = std::thread([this] { loop(); });
}

caller_id_command::~caller_id_command() {
  // With no grace, queued runs are counted as skipped and running programs are killed. The thread
  // has to be joined in any case: destroying a joinable std::thread ends the process.
  if (!finished_) finish(std::chrono::milliseconds(0));
}

void caller_id_command::submit(std::size_t line, environment variables) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs that come after the stop, or for a line out of range, are dropped without being
    // counted.
    if (stopping_ || line >= counts_.size()) return;
    if (queue_.size() >= kMostQueued) {
      ++counts_[line].skipped;
      std::fprintf(stderr, "tessic-vtool: line %zu: --on-caller-id not run: %zu runs already waiting\n", line + 1,
                   queue_.size());
      return;
    }
    queue_.emplace_back(line, std::move(variables));
  }
  wake_.notify_one();
}

// Takes mutex_ itself, so the caller must not hold it.
void caller_id_command::report_failure(std::size_t line, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[line].failed;
  }
  std::fprintf(stderr, "tessic-vtool: line %zu: --on-caller-id %s: %s\n", line + 1, argv_[0].c_str(), why.c_str());
}

void caller_id_command::start(std::size_t line, const environment& variables) {
  // The environment: this process's, less every TESSIC_ name, plus those set
  // here. A field this message lacks has no variable, and one inherited
  // under its name would pass for the caller's.
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TESSIC_", 7) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  // Standard input from /dev/null; standard output to standard error, so that
  // what the program prints never mixes with the events; no other descriptor;
  // a process group of its own, so that a timeout stops what it started too.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // Nothing else: libraries (ALSA's plugins among them) open descriptors
  // without close-on-exec, the capture's input and an output file too.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    report_failure(line, std::string("cannot run: ") + std::strerror(rc));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[line].started;
  }
  running_.push_back({pid, line, std::chrono::steady_clock::now()});
}

// A program over its time is killed in one pass and collected in a later one. With stopping set,
// each program still running is killed whatever its time.
void caller_id_command::reap(bool stopping) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = running_.begin(); it != running_.end();) {
    int st = 0;
    const pid_t done = ::waitpid(it->pid, &st, WNOHANG);
    // ECHILD means there is no such child left to wait for, as when SIGCHLD is ignored. The entry
    // must go all the same, or finish would wait for it without end.
    if (done == it->pid || (done < 0 && errno == ECHILD)) {
      // Asked first, so that the kill is reported as the timeout or stop it was, not as a signal.
      if (it->killed)
        report_failure(it->line, stopping ? "still running at the stop; stopped" :
                                            "did not finish within " + std::to_string(timeout_.count()) +
                                                " ms; stopped");
      else if (done < 0)
        report_failure(it->line, "lost track of the program");
      else if (WIFEXITED(st) && WEXITSTATUS(st) != 0)
        report_failure(it->line, "exited with status " + std::to_string(WEXITSTATUS(st)));
      else if (WIFSIGNALED(st))
        report_failure(it->line, std::string("killed by signal ") + std::to_string(WTERMSIG(st)));
      it = running_.erase(it);
      continue;
    }
    if (!it->killed && (stopping || now - it->started > timeout_)) {
      ::kill(-it->pid, SIGKILL);
      it->killed = true;
    }
    ++it;
  }
}

void caller_id_command::loop() {
  for (;;) {
    std::pair<std::size_t, environment> job;
    bool have = false;
    bool stop = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // May also end with nothing to do, after kPoll, so that reap gets its turn; hence the
      // conditions are tested again below.
      wake_.wait_for(lock, kPoll, [&] { return stopping_ || (!queue_.empty() && running_.size() < most_running_); });
      stop = stopping_;
      if (!stop && !queue_.empty()) {
        if (running_.size() < most_running_) {
          job = std::move(queue_.front());
          queue_.pop_front();
          have = true;
        }
      }
    }
    // Outside the lock, because start takes it itself and submit must not wait for a spawn.
    if (have) start(job.first, job.second);
    reap(false);
    if (stop) return;
  }
}

std::vector<command_counts> caller_id_command::finish(std::chrono::milliseconds grace) {
  // Runs still queued are started first: each was owed to a message.
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty() || std::chrono::steady_clock::now() >= until) {
        for (const auto& q : queue_) ++counts_[q.first].skipped;
        queue_.clear();
        // Set under the same lock as the test of the queue, so no submit can slip in between.
        stopping_ = true;
        break;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  wake_.notify_all();
  thread_.join();
  while (!running_.empty() && std::chrono::steady_clock::now() < until) {
    reap(false);
    std::this_thread::sleep_for(kPoll);
  }
  // What is left is stopped and waited for.
  while (!running_.empty()) {
    reap(true);
    if (!running_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  finished_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace tessic::cli
