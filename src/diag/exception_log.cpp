#include "src/diag/exception_log.h"

#include "src/platform/filesystem.h"

#include <cstdio>
#include <limits>

namespace tessic {

namespace {

// Pieces 1 to 12 of every record: leading line end, then the local date and
// time with zero fill.
void write_time(std::FILE* f, const platform::local_time& t) noexcept {
  std::fprintf(f, "\n%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t.year),
               static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
               static_cast<int>(t.minute), static_cast<int>(t.second));
}

// One more call counted; saturates rather than wrapping back to "nothing
// logged", which would skip the exit record.
void count_one(std::atomic<uint32_t>& count) noexcept {
  uint32_t n = count.load();
  while (n != std::numeric_limits<uint32_t>::max() && !count.compare_exchange_weak(n, n + 1)) {
  }
}

std::string own_log_path() noexcept {
  std::string exe;
  if (!platform::executable_path(exe)) return {};
  return compose_log_path(exe);
}

}  // namespace

const char* build_stamp() noexcept { return __DATE__ " " __TIME__; }

std::string compose_log_path(const std::string& exe_path) noexcept {
  try {
    const char sep = platform::path_separator();
    const std::size_t last_sep = exe_path.rfind(sep);
    const std::size_t name_start = last_sep == std::string::npos ? 0 : last_sep + 1;
    // The extension is looked for in the file name only: a '.' in a folder
    // name ("/opt/rec.d/host") must not cut the path.
    std::size_t name_end = exe_path.rfind('.');
    if (name_end == std::string::npos || name_end < name_start) name_end = exe_path.size();
    std::string path = exe_path.substr(0, name_start);
    path += "vaxo-log";
    path += sep;
    path.append(exe_path, name_start, name_end - name_start);
    path += ".seh";
    if (path.size() > platform::max_path_length()) return {};
    return path;
  } catch (...) {
    return {};
  }
}

exception_log::exception_log() noexcept : log_path(own_log_path()), clock_(&platform::local_now) {}

exception_log::exception_log(const std::string& exe_path, clock_fn clock) noexcept
    : log_path(compose_log_path(exe_path)), clock_(clock ? clock : &platform::local_now) {}

namespace {
// Set while this thread writes a record. A fault inside the writing (a
// corrupted heap under fopen) is reported from the system's exception
// dispatch on the same thread, and must not wait for the lock it holds.
thread_local bool writing_a_record = false;
}  // namespace

void exception_log::log(const char* file, const char* func, int32_t line, const char* msg) noexcept {
  if (writing_a_record) {
    count_one(record_count);
    return;
  }
  writing_a_record = true;
  struct done {
    ~done() { writing_a_record = false; }
  } const clear_flag;
  const platform::local_time t = clock_();
  std::unique_lock<std::mutex> guard(write_lock_, std::defer_lock);
  try {
    guard.lock();
  } catch (...) {
    // Without the lock the record could tear; count it and drop it.
    count_one(record_count);
    return;
  }
  if (log_path.empty()) {
    count_one(record_count);
    return;
  }
  if (record_count.load() == 0) ensure_directories(log_path);
  count_one(record_count);

  std::FILE* f = platform::open_shared_append(log_path);
  if (f == nullptr) return;
  write_time(f, t);
  std::fprintf(f, "   except at:\n    file: %s\n    line: %d\n    func: %s", file ? file : "",
               static_cast<int>(line), func ? func : "");
  if (msg != nullptr) std::fprintf(f, "\n    msg : %s", msg);
  std::fprintf(f, "\n    build on %s\n", build_stamp());
  std::fflush(f);
  std::fclose(f);
}

exception_log::~exception_log() {
  std::unique_lock<std::mutex> guard(write_lock_, std::defer_lock);
  try {
    guard.lock();
  } catch (...) {
  }
  if (record_count.load() == 0 || log_path.empty()) return;
  std::FILE* f = platform::open_shared_append(log_path);
  if (f == nullptr) return;
  write_time(f, clock_());
  std::fputs("   exit\n", f);
  std::fflush(f);
  std::fclose(f);
}

namespace {
// The process-wide log: constructed when the library is loaded (it only
// composes the path), destroyed when it is unloaded.
exception_log process_log;
}  // namespace

void log_exception(const char* file, const char* func, int32_t line, const char* msg) noexcept {
  process_log.log(file, func, line, msg);
}

}  // namespace tessic
