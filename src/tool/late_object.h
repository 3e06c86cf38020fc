// An object built in place later, or never: std::optional's use without the
// zeroing of the whole storage that GCC 12's libstdc++ does when an empty
// optional is constructed (about 5 KB a record block for the block schedule
// and its caller-ID run, on every block).
#pragma once

#include <new>
#include <utility>

namespace tessic {

template <class T>
class late_object {
 public:
  late_object() noexcept {}
  ~late_object() { reset(); }
  late_object(const late_object&) = delete;
  late_object& operator=(const late_object&) = delete;

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    ptr_ = ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() noexcept {
    if (ptr_ != nullptr) ptr_->~T();
    ptr_ = nullptr;
  }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_; }
  const T* operator->() const noexcept { return ptr_; }

 private:
  T* ptr_ = nullptr;
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tessic
