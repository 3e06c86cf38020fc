#include "host/cli/interrupt_cleanup.h"

#include "host/files/output_file.h"

#include <cstdlib>
#include <pthread.h>
#include <system_error>

namespace tessic::cli {

interrupt_cleanup::interrupt_cleanup() {
  sigemptyset(&signals_);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&signals_, sig);
    if (!wake_) wake_ = sig;
  }
  pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  if (!wake_) return;
  try {
    thread_ = std::thread([this] { wait_for_signal(); });
  } catch (const std::system_error&) {
    // No thread to be had: the signals keep their plain meaning.
    wake_ = 0;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
}

void interrupt_cleanup::wait_for_signal() {
  int sig = 0;
  while (sigwait(&signals_, &sig) != 0) {
  }
  if (done_) return;
  files::remove_temporaries_for_exit();
  // The signal's own ending: its default action, from this thread, the only
  // one where it is not blocked.
  std::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

interrupt_cleanup::~interrupt_cleanup() {
  if (wake_) {
    done_ = true;
    pthread_kill(thread_.native_handle(), wake_);
    thread_.join();
  }
  // A signal that came meanwhile now takes its default action: the work is
  // done and every output complete or removed.
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace tessic::cli
