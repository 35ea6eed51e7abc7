/*
 * Maps named shared-memory regions through the platform layer. acquire turns a region name into a
 * system name, opens or creates a page-rounded region and returns a heap-allocated region_id,
 * which get_mem reads and release deletes. handle owns one such id together with its mapped
 * address, size, name and namespace. It moves that ownership and releases it on destruction and
 * before each new acquire.
 */
#include "ipc/shm.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "ipc/names.h"
#include "platform/named/region.h"

namespace ipc::shm {

struct region_id {
  platform::named::Region region;
};

namespace {

// Rounds up to whole pages: for example, 24832 bytes with 4096-byte pages is 7 pages, 28672 bytes.
size_t whole_pages(size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

id_t acquire(std::string_view name, size_t size, bool global, unsigned mode) {
  const std::string name_text(name);
  if (name.empty()) {
    std::fprintf(stderr, "fail acquire: name is empty\n");
    return nullptr;
  }
  const std::string full = names::system_name(name, global);
  std::printf("[acquire]: %s\n", full.c_str());
  // Checked on the unrounded size, because chunk_pool_size can exceed the 32 bits a region can
  // have.
  if (size > UINT32_MAX) {
    std::fprintf(stderr, "fail acquire: size %zu of %s does not fit in 32 bits\n", size,
                 name_text.c_str());
    return nullptr;
  }

  namespace named = platform::named;
  named::Opened<named::Region> opened = mode == open
                                            ? named::Region::Open(full, whole_pages(size))
                                            : named::Region::Create(full, whole_pages(size));
  int error = opened.error.sys_errno;
  // Only mode create refuses a region that already exists, and reports EEXIST for it; any mode
  // other than open goes through Create and accepts an existing region.
  if (opened && mode == create && opened.already_existed) {
    opened.object.reset();
    error = EEXIST;
  }
  if (!opened.object) {
    std::fprintf(stderr, "fail CreateFileMapping/OpenFileMapping[%d]: %s\n", error,
                 name_text.c_str());
    return nullptr;
  }
  return new region_id{std::move(*opened.object)};
}

void* get_mem(id_t id, size_t* size) {
  if (id == nullptr) {
    std::fprintf(stderr, "fail get_mem: invalid id (null)\n");
    return nullptr;
  }
  if (size != nullptr) *size = id->region.size();
  return id->region.data();
}

int release(id_t id) {
  if (id == nullptr) {
    std::fprintf(stderr, "fail release: invalid id (null)\n");
    return -1;
  }
  delete id;
  return 0;
}

handle::handle(std::string_view name, size_t size, bool global, unsigned mode) {
  acquire(name, size, global, mode);
}

// The source is left without an id, so its destructor releases nothing.
handle::handle(handle&& other) noexcept
    : global_(other.global_),
      id_(std::exchange(other.id_, nullptr)),
      mem_(std::exchange(other.mem_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      name_(std::exchange(other.name_, {})) {}

handle& handle::operator=(handle&& other) noexcept {
  if (this != &other) {
    release();
    global_ = other.global_;
    id_ = std::exchange(other.id_, nullptr);
    mem_ = std::exchange(other.mem_, nullptr);
    size_ = std::exchange(other.size_, 0);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

handle::~handle() { release(); }

bool handle::acquire(std::string_view name, size_t size, std::optional<bool> global,
                     unsigned mode) {
  release();
  // With no `global`, the namespace of the previous acquire is kept, since release leaves global_
  // unchanged.
  if (global) global_ = *global;
  name_ = name;
  id_ = shm::acquire(name, size, global_, mode);
  // On failure mem_ stays null and size_ stays zero from the release above, so the handle reads as
  // empty.
  if (id_ != nullptr) mem_ = get_mem(id_, &size_);
  return mem_ != nullptr;
}

bool handle::faulted() const { return id_ != nullptr && id_->region.faulted(); }

void handle::abandon() {
  if (id_ == nullptr) return;
  id_->region.CloseKeepingMemory();
  release();
}

int handle::release() {
  if (id_ == nullptr) return -1;
  // Nulling id_ first means a second release, including the destructor's, returns -1 without
  // touching the region.
  const int result = shm::release(std::exchange(id_, nullptr));
  mem_ = nullptr;
  size_ = 0;
  name_.clear();
  return result;
}

}  // namespace ipc::shm
