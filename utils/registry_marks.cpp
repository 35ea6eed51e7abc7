/*
 * Backs RegistryMark and RegistryDuration with REG_QWORD values under the client key in
 * HKEY_CURRENT_USER, with no caching, so each IsSet, StartTime, Set or Restart reads or writes the
 * registry. An unnamed RegistryDuration keeps its stamp in start_ms_ instead.
 */
#include "utils/registry_marks.h"

#include <chrono>
#include <optional>
#include <utility>

#include "utils/client_paths.h"
#include "utils/registry.h"

namespace utils {
namespace {

// Builds the client key from ClientPaths' GetRegistryKey(0), then a backslash and the sub-key
// name.
std::wstring ClientSubkey(const wchar_t* name) { return ClientPaths::Instance().GetRegistryKey(0) + L"\\" + name; }

}  // namespace

RegistryMark::RegistryMark(std::wstring name) : name_(std::move(name)), key_(ClientSubkey(L"Mark")) {}

// A missing value, a value of another type or one longer than 8 bytes reads as empty, and
// value_or(0) turns that into unset.
bool RegistryMark::IsSet() const { return RegReadQword(HKEY_CURRENT_USER, key_, name_).value_or(0) != 0; }

bool RegistryMark::Set() const { return RegWriteQword(HKEY_CURRENT_USER, key_, name_, 1); }

RegistryDuration::RegistryDuration(std::wstring name)
    : name_(std::move(name)), key_(name_.empty() ? std::wstring() : ClientSubkey(L"Duration")) {}

uint64_t RegistryDuration::StartTime() const {
  if (key_.empty()) return start_ms_;
  return RegReadQword(HKEY_CURRENT_USER, key_, name_).value_or(0);
}

void RegistryDuration::Restart() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto now_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  if (key_.empty()) {
    start_ms_ = now_ms;
  } else {
    RegWriteQword(HKEY_CURRENT_USER, key_, name_, now_ms);
  }
}

}  // namespace utils
