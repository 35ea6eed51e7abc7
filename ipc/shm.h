#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Named shared-memory regions of the channel layer, found by their system name (ipc/names.h).
// A fresh region is all zero bytes, which every layout of the layer takes as its empty state. A
// region lives as long as any process holds it, also when a holder is killed. Failures are one
// line on standard error and a null, false or -1 result; nothing throws.
namespace ipc::shm {

// Open modes; every region of the bus is acquired with create | open.
enum : unsigned {
  create = 1,  // create; fail when the region exists
  open = 2,    // open an existing region only
};

struct region_id;
using id_t = region_id*;

// Creates or opens the region `name` in the Global or Local namespace and maps it; prints the
// line "[acquire]: <system name>" on standard output. The mapping covers `size` rounded up to
// whole pages. An existing region keeps the size its creator gave it and must hold that many
// bytes: a smaller one is refused, so no user ever reaches past its end. Sizes of 0 and of 2^32
// or more (which the system's 32-bit region sizes would truncate) are refused, as are names the
// named-object layer does not accept.
id_t acquire(std::string_view name, size_t size, bool global, unsigned mode);
// The mapped memory of `id` and, in `size`, how many bytes are mapped (never fewer than asked).
void* get_mem(id_t id, size_t* size = nullptr);
// Unmaps and frees `id`: 0, or -1 for a null id.
int release(id_t id);

// A region owned by one object: released when the handle is destroyed or acquires another one.
class handle {
 public:
  handle() = default;
  // Acquires at once (see acquire below).
  handle(std::string_view name, size_t size, bool global = true, unsigned mode = create | open);
  handle(handle&& other) noexcept;
  handle& operator=(handle&& other) noexcept;
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle();

  // Releases what the handle held, adopts `global` as its namespace flag when given (else keeps
  // its own, true at first), and acquires and maps the region. True when memory is mapped; it
  // then holds at least `size` bytes.
  bool acquire(std::string_view name, size_t size, std::optional<bool> global = std::nullopt,
               unsigned mode = create | open);
  // Releases the region: 0, or -1 when nothing was held.
  int release();
  // Whether an access to the memory failed because the region's file shrank (its memory is then
  // of no further use; see ipc/shared_access.h).
  bool faulted() const;
  // Lets the region go, like release, but leaves its memory mapped until the process ends, for
  // threads that may still be touching it.
  void abandon();

  void* get() const { return mem_; }
  bool valid() const { return mem_ != nullptr; }
  size_t size() const { return size_; }  // bytes mapped, 0 when not valid
  const std::string& name() const { return name_; }
  bool global() const { return global_; }

 private:
  bool global_ = true;
  id_t id_ = nullptr;
  void* mem_ = nullptr;
  size_t size_ = 0;
  std::string name_;
};

}  // namespace ipc::shm
