/*
 * Keeps the process-wide Machine that queries read: a default built once for the running system,
 * or a test's replacement held under a mutex. CurrentMachine hands out a shared pointer, so a
 * caller keeps the machine it got even after a later replacement.
 */
#include "platform/sysinfo/machine.h"

#include <sys/statvfs.h>

#include <mutex>

namespace platform::sysinfo {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Machine> g_replacement;

}  // namespace

std::optional<uint64_t> StatvfsFreeBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Casting before multiplying keeps the product in 64 bits; f_bavail counts only the blocks free
  // to unprivileged users.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::shared_ptr<const Machine> CurrentMachine() {
  static const auto running_system = std::make_shared<const Machine>();
  std::lock_guard lock(g_mutex);
  return g_replacement ? g_replacement : running_system;
}

void SetMachineForTesting(std::shared_ptr<const Machine> machine) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(machine);
}

}  // namespace platform::sysinfo
