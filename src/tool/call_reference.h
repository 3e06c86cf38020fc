// A reference held for as long as one call into the tool runs. A sink
// callback may make the host's last release(); the tool must then live on
// until the call that made the callback has returned, and is destroyed by
// this guard's release on the way out. Two atomic operations, no allocation.
#pragma once

#include "tessic_vtool.h"

namespace tessic {

class call_reference {
 public:
  explicit call_reference(_IUnknown* object) : object_(object) { object_->add_ref(); }
  ~call_reference() { object_->release(); }
  call_reference(const call_reference&) = delete;
  call_reference& operator=(const call_reference&) = delete;

 private:
  _IUnknown* object_;
};

}  // namespace tessic
