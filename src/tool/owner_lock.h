// A mutex that knows which thread holds it, so that a call re-entering the
// tool from one of the host's callbacks (same thread, lock already held) is
// recognised instead of deadlocking.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tessic {

class owner_lock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holder can have stored its own id, so a relaxed load suffices:
  // another thread's id, or none, never compares equal to ours.
  bool held_by_this_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace tessic
