// Reference counting for the library's interfaces, implemented once. The
// name, leading underscore included, is the one the host interface gives it.
#pragma once

#include "tessic_vtool.h"

#include <atomic>
#include <cstdint>

namespace tessic {

// Implements slots 0-2 of an interface derived from _IUnknown and adds the
// virtual destructor through which the last release() destroys the object.
// The count changes atomically, so add_ref/release may run on any thread and
// exactly one release() sees 0.
template <class Interface>
class _RefAdapter : public Interface {
 public:
  _RefAdapter() = default;
  _RefAdapter(const _RefAdapter&) = delete;
  _RefAdapter& operator=(const _RefAdapter&) = delete;

  int32_t add_ref() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }

  int32_t release() override {
    // acq_rel: every use of the object by other threads happens before the
    // destruction by the thread that takes the count to 0.
    const int32_t left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    delete this;
    return 0;
  }

  int32_t ref_count() override { return refs.load(std::memory_order_relaxed); }

  virtual ~_RefAdapter() = default;

  std::atomic<int32_t> refs{0};
};

}  // namespace tessic
