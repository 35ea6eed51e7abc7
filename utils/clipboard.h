#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace utils {

// A failed clipboard copy: the step's message and the error code at the failure.
struct ClipboardException : std::exception {
  ClipboardException(std::string message, int32_t code) : code(code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

  int32_t code;

 private:
  std::string message_;
};

// Watches the block that holds the text while the copy prepares it, and frees it when the copy
// ends, also when it ends by an exception. The X clipboard is never opened or closed, so there is
// no open flag to keep.
struct ClipboardGuard {
  ClipboardGuard() = default;
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;
  ~ClipboardGuard();

  int memory = -1;  // descriptor of the anonymous memory file with the text, or -1
};

// Puts `text` (up to its first NUL) on the clipboard of the X display. Throws ClipboardException:
// - "OpenClipboard fail" (code ENXIO) when the process has no display;
// - "GlobalAlloc fail" / "GlobalLock fail" (code: errno) when the block cannot be made or filled;
// - "SetClipboardData fail" when xclip does not take the text (code: see
//   platform::desktop::PutFileOnClipboard); the clipboard is unchanged then.
void CopyTextToClipboard(std::string_view text);

}  // namespace utils
