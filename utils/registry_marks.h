#pragma once

#include <cstdint>
#include <string>

// Per-user state under the installed client's key in HKEY_CURRENT_USER: one-time marks (sub-key
// "Mark") and time stamps (sub-key "Duration"), both REG_QWORD values. Registry failures are
// never reported: a mark that cannot be read is not set, a stamp that cannot be read is 0.
namespace utils {

// The desktop link was created once after an installation.
inline constexpr wchar_t kDesktopLinkMark[] = L"pczuq.sdk.desktop_link.mark";
// An installation through the SDK front-end finished once.
inline constexpr wchar_t kSdkInstallMark[] = L"pczuq.sdk.mark";

// A flag that remembers that something was done once.
class RegistryMark {
 public:
  explicit RegistryMark(std::wstring name);

  // True when the value is a REG_QWORD other than 0.
  bool IsSet() const;
  // Stores the REG_QWORD 1; false when the write fails (the mark then stays unset).
  bool Set() const;

 private:
  std::wstring name_;
  std::wstring key_;
};

// When something last happened, in milliseconds since 1970-01-01 UTC. With an empty name it is
// an in-memory timer that never touches the registry; such an object belongs to one thread.
class RegistryDuration {
 public:
  explicit RegistryDuration(std::wstring name);

  // The stamp of the last Restart; 0 when none is stored (a named stamp of another type too).
  uint64_t StartTime() const;
  // Stamps the current time.
  void Restart();

 private:
  std::wstring name_;
  std::wstring key_;  // empty for an in-memory timer
  uint64_t start_ms_ = 0;
};

}  // namespace utils
