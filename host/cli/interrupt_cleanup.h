// SIGINT, SIGTERM and SIGHUP during a command that writes files: the
// temporary files of outputs not yet complete are removed, and then the
// program ends on the signal as it would have (the status a shell or a
// service manager expects). Without this, a stop during a long analysis
// leaves a hidden temporary per job, as large as the copy it was to become.
#pragma once

#include <atomic>
#include <csignal>
#include <thread>

namespace tessic::cli {

class interrupt_cleanup {
 public:
  // Blocks the signals in the calling thread and starts the thread that
  // waits for them: create before any other thread, which inherits the
  // mask. A signal the program was started with ignored stays ignored
  // (nohup).
  interrupt_cleanup();
  // Ends the waiting thread and restores the signal mask.
  ~interrupt_cleanup();
  interrupt_cleanup(const interrupt_cleanup&) = delete;
  interrupt_cleanup& operator=(const interrupt_cleanup&) = delete;

 private:
  void wait_for_signal();

  sigset_t signals_;
  sigset_t old_mask_;
  int wake_ = 0;  // a signal of the set, sent to the thread to end it; 0: no thread
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tessic::cli
