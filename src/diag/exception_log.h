// Exception log: diagnostics records appended to a text file in the folder
// "vaxo-log" beside the host's executable, named after the executable with the
// extension ".seh" (C:\Rec\host.exe logs to C:\Rec\vaxo-log\host.seh).
//
// One log lives for the whole process (created at library load, destroyed at
// unload); handlers write to it through log_exception. The log is write-only:
// a record that cannot be written is dropped and changes nothing else.
#pragma once

#include "src/platform/filesystem.h"
#include "src/platform/local_clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessic {

class exception_log {
 public:
  using clock_fn = platform::local_time (*)() noexcept;

  // The process's log: beside the running executable, with the local clock.
  exception_log() noexcept;
  // A log for the executable at exe_path, reading the time from clock.
  exception_log(const std::string& exe_path, clock_fn clock) noexcept;
  // Appends the exit record if anything was logged.
  ~exception_log();

  exception_log(const exception_log&) = delete;
  exception_log& operator=(const exception_log&) = delete;

  // Appends one exception record; msg may be null (no "msg : " line). The
  // first call creates the missing folders. Never throws, never reports.
  void log(const char* file, const char* func, int32_t line, const char* msg) noexcept;

  // Full path of the log file, fixed at construction. Empty when no usable
  // path exists (executable unknown, or longer than the platform allows):
  // then records are counted and dropped.
  const std::string log_path;
  // log() calls since construction, whether or not they could be written.
  // Saturates instead of wrapping back to 0.
  std::atomic<uint32_t> record_count{0};

 private:
  clock_fn clock_;
  // Serialises whole records, so that records of concurrent calls never
  // interleave, and the folder creation of the first one.
  std::mutex write_lock_;
};

// The log file for an executable: its extension (the last '.' of the file
// name) removed, "vaxo-log" and the platform's separator put before the base
// name, ".seh" after it. Empty when the result would be longer than the
// platform's file calls accept; never a shortened path.
std::string compose_log_path(const std::string& exe_path) noexcept;

// Creates every missing directory along path (the platform's one folder
// routine, filesystem.h): the log's own interface names it.
using platform::ensure_directories;

// The build date and time, in the compiler's "Mmm dd yyyy hh:mm:ss" form.
const char* build_stamp() noexcept;

// Appends an exception record to the process's log: file is the handler's
// source path, func its qualified name ("CVaxoTool::handle_record_wave"),
// line the line of its catch handler, msg optional (null: none).
void log_exception(const char* file, const char* func, int32_t line, const char* msg) noexcept;

}  // namespace tessic
