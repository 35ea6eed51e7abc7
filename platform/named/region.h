#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/named/error.h"
#include "platform/named/shared_object.h"

namespace platform::named {

// A named shared memory region (the file mapping of Windows), mapped read/write. A new region is
// filled with zero bytes. It lives as long as any process holds a handle to it, a process killed
// while holding one included.
class Region {
 public:
  // Creates the region with `size` bytes, or opens it when it exists (already_existed). An
  // existing region keeps the size its creator gave it; it must hold at least `size` bytes, of
  // which `size` are mapped.
  static Opened<Region> Create(std::string_view name, size_t size);
  // Opens an existing region only: kNotFound when there is none.
  static Opened<Region> Open(std::string_view name, size_t size);

  void* data() const { return object_.data(); }
  size_t size() const { return object_.size(); }
  // Whether an access through GuardedAccess found its file shrunk (see fault_guard.h).
  bool faulted() const { return object_.faulted(); }
  // Gives the handle up (removing the name when it was the last) but leaves the memory mapped
  // for the rest of the process's life, for users elsewhere in the process that may still touch
  // it.
  void CloseKeepingMemory() { object_.CloseKeepingMemory(); }

 private:
  explicit Region(detail::SharedObject object) : object_(std::move(object)) {}
  static Opened<Region> Acquire(std::string_view name, size_t size,
                                detail::Disposition disposition);

  detail::SharedObject object_;
};

}  // namespace platform::named
