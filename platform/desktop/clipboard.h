#pragma once

// The X clipboard, written through xclip.
namespace platform::desktop {

// Whether this process has an X display (DISPLAY is set), the owner of the clipboard.
bool HasClipboardDisplay();

// Puts the contents of the file open at `fd` on the clipboard: runs
// `xclip -selection clipboard -i` (no shell) with the file as its standard input, read from the
// file's current offset to its end, and waits for it at most 10 seconds (then stops it). xclip
// then serves the clipboard from a background process of its own until another program takes the
// clipboard; its standard output and error are /dev/null, so it holds none of ours. Result: 0 on success; the errno value when xclip cannot be started (ENOENT when it is
// not installed), ETIMEDOUT when it did not finish in time, else xclip's non-zero exit status
// (for example when the display cannot be reached).
int PutFileOnClipboard(int fd);

}  // namespace platform::desktop
