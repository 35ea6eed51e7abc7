#include "platform/named/shared_object.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/named/fault_guard.h"
#include "platform/named/name_removal.h"
#include "platform/named/stale_objects.h"

namespace platform::named::detail {
namespace {

// Each retry of the create-or-open loop follows a name that changed under us (closed by its last
// holder, found stale, taken by a quicker creator); the bound only stops a peer that keeps
// changing it on purpose.
constexpr int kMaxAttempts = 100;
// An exclusive lock (flock, or the record lock on an emptied object) is held only while its
// holder checks and removes the name.
constexpr auto kLockPatience = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(1);

Error MakeError(ErrorCode code, std::string_view name, std::string_view reason, int err = 0) {
  return Error{code, err, fmt::format("named object {:?}: {}", name, reason)};
}

Error SystemError(std::string_view name, std::string_view call, int err) {
  return MakeError(ErrorCode::kSystem, name,
                   fmt::format("{} failed: {}", call, std::system_category().message(err)), err);
}

bool SameInode(const std::filesystem::path& path, dev_t dev, ino_t ino) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Takes the shared lock, waiting out a last holder that is removing the name.
Error LockShared(int fd, std::string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return SystemError(name, "flock", errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      return MakeError(ErrorCode::kBusy, name,
                       "locked exclusively by another process for too long");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

}  // namespace

enum class Step { kDone, kNameTaken, kAbsent, kChanged, kFailed };

struct SharedObject::Attempt {
  Step step = Step::kFailed;
  std::optional<SharedObject> object;
  Error error;
};

SharedObject::Attempt SharedObject::TryCreate(std::string_view name, const ResolvedName& resolved,
                                              const Layout& layout) {
  auto failed = [&](const char* call, int err) {
    return Attempt{Step::kFailed, {}, SystemError(name, call, err)};
  };

  const int fd = open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open(O_TMPFILE)", errno);
  SharedObject object;
  HeldFile& file = *object.file_;
  file.fd = fd;

  // Global objects are open to every local user (peers run as other users), Local ones to their
  // user only. fchmod, unlike the mode given to open, ignores the umask.
  const mode_t mode = resolved.space == Namespace::kGlobal ? 0666 : 0600;
  if (fchmod(fd, mode) != 0) return failed("fchmod", errno);
  // Running as root on the desktop user's behalf: the user's Local objects are theirs.
  if (resolved.space == Namespace::kLocal && resolved.local_uid != geteuid() &&
      fchown(fd, resolved.local_uid, resolved.local_gid) != 0) {
    return failed("fchown", errno);
  }
  if (ftruncate(fd, static_cast<off_t>(layout.size)) != 0) return failed("ftruncate", errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) return failed("fstat", errno);
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  void* memory = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return failed("mmap", errno);
  object.data_ = memory;
  object.size_ = layout.size;
  detail::WatchMapping(memory, layout.size);

  if (layout.initialise) {
    if (int init_err = layout.initialise(memory); init_err != 0) {
      return failed("initialising the object", init_err);
    }
  }
  // The creator holds its lock before the name exists (name_removal.h), so a published name
  // without any holder can only be stale. Linking through /proc/self/fd needs no privilege
  // (AT_EMPTY_PATH would).
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  int err = 0;
  if (flock(fd, LOCK_SH) != 0) {
    err = errno;
  } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, resolved.path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (layout.discard) layout.discard(memory);
    if (err == EEXIST) return Attempt{Step::kNameTaken, {}, {}};
    return failed("publishing the object (flock/linkat)", err);
  }
  file.path = resolved.path;
  Register(file);
  return Attempt{Step::kDone, std::move(object), {}};
}

SharedObject::Attempt SharedObject::TryOpen(std::string_view name, const ResolvedName& resolved,
                                            const Layout& layout) {
  auto failed = [&](Error error) { return Attempt{Step::kFailed, {}, std::move(error)}; };

  // O_NOFOLLOW: /dev/shm is writable by everyone, so a planted link must not redirect us;
  // O_NONBLOCK: a planted FIFO must not stall the open (it is refused below).
  const int fd = open(resolved.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case ENOENT: return Attempt{Step::kAbsent, {}, {}};
      case EACCES:
      case EPERM: return failed(MakeError(ErrorCode::kAccessDenied, name, "access denied", err));
      case ELOOP:
      case EISDIR:
      case ENXIO: return failed(MakeError(ErrorCode::kWrongKind, name, "not a named object", err));
      default: return failed(SystemError(name, "open", err));
    }
  }
  SharedObject object;
  HeldFile& file = *object.file_;
  file.fd = fd;

  struct stat st {};
  if (fstat(fd, &st) != 0) return failed(SystemError(name, "fstat", errno));
  if (!S_ISREG(st.st_mode))
    return failed(MakeError(ErrorCode::kWrongKind, name, "not a named object"));
  if (resolved.space == Namespace::kLocal && st.st_uid != resolved.local_uid) {
    return failed(MakeError(ErrorCode::kAccessDenied, name,
                            fmt::format("owned by uid {}, not by the namespace's user {}",
                                        st.st_uid, resolved.local_uid)));
  }

  // Nobody holds a lock: every holder is gone and the name is stale. Remove it (unless it has been
  // replaced meanwhile) so that the object starts afresh, as it would once its last handle closed.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    RemoveNameIfUnheld(fd, resolved.path, st.st_dev, st.st_ino);
    return Attempt{Step::kAbsent, {}, {}};
  }
  if (errno != EWOULDBLOCK) return failed(SystemError(name, "flock", errno));
  if (Error error = LockShared(fd, name); !error.ok()) return failed(std::move(error));
  // Holding the shared lock, the object cannot be removed any more; but its last holder may have
  // removed the name between our open and our lock.
  if (!SameInode(resolved.path, st.st_dev, st.st_ino)) return Attempt{Step::kChanged, {}, {}};
  file.path = resolved.path;
  file.dev = st.st_dev;
  file.ino = st.st_ino;

  if (fstat(fd, &st) != 0) return failed(SystemError(name, "fstat", errno));
  // An emptied object (name_removal.h) is dead: its name goes, and the next attempt makes a
  // fresh object. Its holders fail at their next access.
  if (st.st_size == 0) {
    if (!RemoveEmptiedName(fd, resolved.path, st.st_dev, st.st_ino,
                           std::chrono::steady_clock::now() + kLockPatience)) {
      return failed(MakeError(ErrorCode::kBusy, name,
                              "emptied by someone, and its name could not be removed"));
    }
    return Attempt{Step::kChanged, {}, {}};
  }
  if (static_cast<unsigned long long>(st.st_size) < layout.size) {
    return failed(MakeError(ErrorCode::kTooSmall, name,
                            fmt::format("holds {} bytes, {} needed", st.st_size, layout.size)));
  }
  void* memory = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return failed(SystemError(name, "mmap", errno));
  object.data_ = memory;
  object.size_ = layout.size;
  detail::WatchMapping(memory, layout.size);
  bool accepted = true;
  if (layout.accept && !GuardedAccess([&] { accepted = layout.accept(memory); })) {
    return failed(MakeError(ErrorCode::kTooSmall, name, "shrunk while it was being opened"));
  }
  if (!accepted) {
    return failed(MakeError(ErrorCode::kWrongKind, name, "holds another kind of object"));
  }
  Register(file);
  return Attempt{Step::kDone, std::move(object), {}};
}

Opened<SharedObject> SharedObject::Acquire(std::string_view name, const Layout& layout,
                                           Disposition disposition) {
  Opened<SharedObject> result;
  std::optional<ResolvedName> resolved = Resolve(name, &result.error);
  if (!resolved) return result;
  if (layout.size == 0) {
    result.error = MakeError(ErrorCode::kInvalidArgument, name, "size 0");
    return result;
  }
  // What killed holders of this root left behind goes before the process uses any object.
  static std::once_flag swept;
  std::call_once(swept, SweepStaleObjects);

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (disposition == Disposition::kCreateOrOpen) {
      Attempt created = TryCreate(name, *resolved, layout);
      if (created.step == Step::kDone) {
        result.object = std::move(created.object);
        return result;
      }
      if (created.step == Step::kFailed) {
        result.error = std::move(created.error);
        return result;
      }
    }
    Attempt opened = TryOpen(name, *resolved, layout);
    switch (opened.step) {
      case Step::kDone:
        result.object = std::move(opened.object);
        result.already_existed = true;
        return result;
      case Step::kFailed: result.error = std::move(opened.error); return result;
      case Step::kAbsent:
        if (disposition == Disposition::kOpenExisting) {
          result.error = MakeError(ErrorCode::kNotFound, name, "not found", ENOENT);
          return result;
        }
        break;
      case Step::kNameTaken:
      case Step::kChanged: break;
    }
  }
  result.error = MakeError(ErrorCode::kBusy, name, "the name kept changing");
  return result;
}

SharedObject::SharedObject(SharedObject&& other) noexcept
    : file_(std::move(other.file_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
  if (this != &other) {
    Close(true);
    file_ = std::move(other.file_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedObject::~SharedObject() { Close(true); }

void SharedObject::CloseKeepingMemory() { Close(false); }

bool SharedObject::faulted() const { return data_ != nullptr && MappingFaulted(data_); }

void SharedObject::Close(bool unmap) {
  // A faulted mapping stays: a robust mutex in it may still be linked into a thread's robust list,
  // which glibc and the kernel walk; a shrunk page faults (and is recovered from), an unmapped one
  // would end the process.
  if (data_ != nullptr && unmap && !faulted()) {
    detail::UnwatchMapping(data_);
    munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
  // Only the last holder gets the exclusive lock; it removes the name if the name is still ours.
  if (file_) Release(*file_);
}

}  // namespace platform::named::detail
