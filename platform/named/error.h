#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::named {

// Why opening or creating a named object failed.
enum class ErrorCode {
  kNone,
  kInvalidName,      // empty, contains NUL or a backslash after the namespace prefix
  kNameTooLong,      // the object's file name would exceed NAME_MAX
  kInvalidArgument,  // a size or count the call cannot use
  kNotFound,         // no live object has this name
  kAccessDenied,     // the object exists but this process may not use it
  kWrongKind,        // something else lies under the name (another kind of object, a foreign file)
  kTooSmall,         // the object is smaller than the layout the caller needs
  kBusy,             // the name kept changing or stayed locked; gave up after a bounded time
  kSystem,           // any other system failure (see sys_errno)
};

std::string_view ToString(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::kNone;
  int sys_errno = 0;    // the errno behind the failure, when there was one
  std::string message;  // one line, with the object's name

  bool ok() const { return code == ErrorCode::kNone; }
};

// The result of creating or opening a named object.
template <typename T>
struct Opened {
  std::optional<T> object;       // engaged on success
  bool already_existed = false;  // on success: the name referred to a live object already
  Error error;                   // on failure: why

  explicit operator bool() const { return object.has_value(); }
};

// Result of waiting for a mutex or semaphore.
enum class WaitResult {
  kSignalled,  // acquired
  kAbandoned,  // mutex acquired after its previous owner died while holding it
  kTimeout,
  kFailed,  // the wait itself failed (not owned, unrecoverable state)
};

std::string_view ToString(WaitResult result);

// Wait without a time limit. Any other time-out (0 included) bounds the wait.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

}  // namespace platform::named
