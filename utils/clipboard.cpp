/*
 * Copies text to the desktop clipboard by writing it into an anonymous memory file and handing
 * that file's descriptor to the platform clipboard call. ClipboardGuard owns the descriptor, so it
 * is closed on the normal return and after each throw.
 */
#include "utils/clipboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/desktop/clipboard.h"

namespace utils {
namespace {

// pwrite may write fewer bytes than asked or be interrupted. The loop resumes at the advanced
// offset and retries on EINTR; any other error, or a write of zero bytes, fails.
bool WriteAll(int fd, std::string_view text) {
  off_t offset = 0;
  while (!text.empty()) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
    offset += written;
  }
  return true;
}

}  // namespace

ClipboardGuard::~ClipboardGuard() {
  if (memory >= 0) ::close(memory);
}

void CopyTextToClipboard(std::string_view text) {
  // find gives npos when there is no NUL, and substr then keeps the whole text.
  text = text.substr(0, text.find('\0'));
  if (!platform::desktop::HasClipboardDisplay()) throw ClipboardException("OpenClipboard fail", ENXIO);

  ClipboardGuard guard;
  guard.memory = ::memfd_create("zerivivo-clipboard", MFD_CLOEXEC);
  if (guard.memory < 0) throw ClipboardException("GlobalAlloc fail", errno);
  // Written without moving the file offset: xclip reads the block from its start.
  if (!WriteAll(guard.memory, text)) throw ClipboardException("GlobalLock fail", errno);
  if (const int error = platform::desktop::PutFileOnClipboard(guard.memory); error != 0) {
    throw ClipboardException("SetClipboardData fail", error);
  }
}

}  // namespace utils
