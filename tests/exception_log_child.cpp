// Helper for test_exception_log: a process that links the core library, logs
// argv[1] exception records (default 0) through the process-wide log and
// exits normally, so that the log's destruction writes the exit record.
// The first record comes from a logged region that catches a real exception.
#include "src/diag/exception_log.h"
#include "src/diag/logged_region.h"

#include <cstdlib>
#include <stdexcept>

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int i = 0; i < records; ++i) {
    if (i == 0) {
      try {
        TESSIC_LOGGED("exception_log_child::main", { throw std::runtime_error("first"); });
      } catch (const std::runtime_error&) {
      }
    } else {
      tessic::log_exception("child.cpp", "exception_log_child::main", i, "again");
    }
  }
  return 0;
}
