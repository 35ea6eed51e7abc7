#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace platform::sysinfo {

// Bytes available to an unprivileged caller on the file system that holds `path`.
using FreeBytesFn = std::function<std::optional<uint64_t>(const std::filesystem::path& path)>;

// statvfs: available blocks times the fragment size; empty when the call fails.
std::optional<uint64_t> StatvfsFreeBytes(const std::filesystem::path& path);

// Where the system facts are read from: the proc and sys trees and the free-space query. The
// defaults are the running system's; tests put generated trees and a table in their place.
struct Machine {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  FreeBytesFn free_bytes = StatvfsFreeBytes;
};

// The machine the queries read: the running system unless a test has replaced it.
std::shared_ptr<const Machine> CurrentMachine();

// Replaces the machine for the whole process; nullptr goes back to the running system. Queries
// already running keep the machine they started with.
void SetMachineForTesting(std::shared_ptr<const Machine> machine);

}  // namespace platform::sysinfo
