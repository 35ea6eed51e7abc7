#include "platform/named/held_objects.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/named/name_removal.h"

namespace platform::named {
namespace {

struct HeldFiles {
  std::mutex lock;
  std::unordered_set<detail::HeldFile*> files;  // guarded by `lock`
  std::vector<void (*)()> hooks;                // guarded by `lock`
  pid_t owner = getpid();                       // a forked child shares the files' locks
};

HeldFiles& TheHeldFiles() {
  // Never destroyed: handles in static objects may close after every static destructor ran.
  static HeldFiles* const held = [] {
    auto* made = new HeldFiles;
    std::atexit(&ReleaseHeldObjects);
    return made;
  }();
  return *held;
}

// Called with the set's lock held.
void CloseFile(detail::HeldFile& file) {
  if (file.fd < 0) return;
  // Several handles of this process may hold one object: each attempt here drops its own lock,
  // so the last of them succeeds when no other process holds the object.
  if (!file.path.empty()) detail::RemoveNameIfUnheld(file.fd, file.path, file.dev, file.ino);
  close(file.fd);
  file.fd = -1;
}

}  // namespace

void ReleaseHeldObjects() {
  HeldFiles& held = TheHeldFiles();
  if (getpid() != held.owner) return;
  std::vector<void (*)()> hooks;
  {
    std::lock_guard hold(held.lock);
    hooks = std::exchange(held.hooks, {});
  }
  // Outside the lock: a hook may still open or close objects.
  for (void (*hook)() : hooks) hook();
  std::lock_guard hold(held.lock);
  for (detail::HeldFile* file : held.files) CloseFile(*file);
  held.files.clear();
}

void RunBeforeRelease(void (*hook)()) {
  HeldFiles& held = TheHeldFiles();
  std::lock_guard hold(held.lock);
  held.hooks.push_back(hook);
}

namespace detail {

void Register(HeldFile& file) {
  HeldFiles& held = TheHeldFiles();
  std::lock_guard hold(held.lock);
  held.files.insert(&file);
}

void Release(HeldFile& file) {
  HeldFiles& held = TheHeldFiles();
  std::lock_guard hold(held.lock);
  held.files.erase(&file);
  CloseFile(file);
}

}  // namespace detail
}  // namespace platform::named
