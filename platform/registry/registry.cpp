/*
 * Creates one SqliteBackend per hive on first request, behind a process-wide mutex, and hands out
 * references to it. Classes-root paths are served by the machine hive under a fixed prefix, and
 * tests swap backends under the same mutex.
 */
#include "platform/registry/registry.h"

#include <mutex>
#include <utility>

#include "platform/fs/locations.h"
#include "platform/registry/sqlite_backend.h"

namespace platform::registry {
namespace {

constexpr std::string_view kClassesRootPath = "SOFTWARE\\Classes";

struct Hives {
  std::mutex mutex;
  std::shared_ptr<Backend> machine;
  std::shared_ptr<Backend> user;
};

// Never destroyed: threads that outlive main() may still read or write the registry.
Hives& TheHives() {
  static Hives* const hives = new Hives;
  return *hives;
}

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNotFound:
      return "not found";
    case Status::kAccessDenied:
      return "access denied";
    case Status::kHasSubkeys:
      return "the key has sub-keys";
    case Status::kNotAHive:
      return "not a hive";
    case Status::kLocked:
      return "locked by another process";
    case Status::kDiskFull:
      return "no space left on the store's file system";
    // kError breaks out to share the fallback text with any value the switch does not name.
    case Status::kError:
      break;
  }
  return "registry error";
}

Backend& HiveFor(Root root) {
  Hives& hives = TheHives();
  std::lock_guard lock(hives.mutex);
  // Every root except kCurrentUser, kClassesRoot included, falls through to the machine hive.
  if (root == Root::kCurrentUser) {
    if (!hives.user) {
      // After SetHiveForTesting with nullptr, the next call here makes a fresh backend for the
      // hive's file.
      hives.user = std::make_shared<SqliteBackend>(fs::UserRegistryFile(), SqliteBackend::Scope::kUser);
    }
    return *hives.user;
  }
  if (!hives.machine) {
    hives.machine = std::make_shared<SqliteBackend>(fs::MachineRegistryFile(), SqliteBackend::Scope::kMachine);
  }
  return *hives.machine;
}

std::string ResolvePath(Root root, std::string_view path) {
  if (root != Root::kClassesRoot) return std::string(path);
  std::string resolved(kClassesRootPath);
  // Example: "CLSID" becomes "SOFTWARE\Classes\CLSID", while an empty path gives
  // "SOFTWARE\Classes" with no trailing backslash.
  if (!path.empty()) {
    resolved.push_back('\\');
    resolved.append(path);
  }
  return resolved;
}

void SetHiveForTesting(Root root, std::shared_ptr<Backend> backend) {
  Hives& hives = TheHives();
  std::lock_guard lock(hives.mutex);
  (root == Root::kCurrentUser ? hives.user : hives.machine) = std::move(backend);
}

}  // namespace platform::registry
