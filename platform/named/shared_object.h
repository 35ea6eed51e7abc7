#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/named/error.h"
#include "platform/named/held_objects.h"
#include "platform/named/names.h"

namespace platform::named::detail {

// What a kind of named object keeps in its file.
struct Layout {
  size_t size = 0;  // bytes mapped; an existing file must hold at least this many
  // Sets up a fresh, zero-filled object before its name is published. Returns 0 or an errno.
  std::function<int(void* memory)> initialise;
  // Undoes what `initialise` did that outlives the mapping, when the fresh object is dropped
  // because its name could not be published (another process was quicker).
  std::function<void(void* memory)> discard;
  // Tells whether an existing object has this layout.
  std::function<bool(const void* memory)> accept;
};

enum class Disposition { kCreateOrOpen, kOpenExisting };

// One handle to a named object: a file in /dev/shm, mapped read/write, on which the handle holds
// a shared flock for as long as it lives. Objects are created under a temporary inode and published
// fully initialised with linkat, so nobody ever sees a half-made object. When a handle goes, the
// holder that can take the lock exclusively (the last one) removes the name (name_removal.h);
// handles still held when the process ends normally go the same way (held_objects.h). A name
// without any holder (all of them were killed) is stale: the next process of the root removes it
// when it first creates or opens an object (stale_objects.h), and so does anyone who meets it.
// Handles must not be used across fork(); children started with exec do not inherit them.
class SharedObject {
 public:
  static Opened<SharedObject> Acquire(std::string_view name, const Layout& layout,
                                      Disposition disposition);

  SharedObject(SharedObject&& other) noexcept;
  SharedObject& operator=(SharedObject&& other) noexcept;
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject();

  void* data() const { return data_; }
  size_t size() const { return size_; }
  // Whether an access to the memory has failed because the object's file shrank (see
  // fault_guard.h); such a handle is of no further use, and its memory stays mapped (and watched)
  // until the process ends.
  bool faulted() const;

  // Gives up the handle (removing the name when it was the last) but leaves the memory mapped
  // for the rest of the process's life.
  void CloseKeepingMemory();

 private:
  struct Attempt;
  static Attempt TryCreate(std::string_view name, const ResolvedName& resolved,
                           const Layout& layout);
  static Attempt TryOpen(std::string_view name, const ResolvedName& resolved, const Layout& layout);

  SharedObject() : file_(std::make_unique<HeldFile>()) {}
  void Close(bool unmap);

  std::unique_ptr<HeldFile> file_;  // null only once moved from
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform::named::detail
