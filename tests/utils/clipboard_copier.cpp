// zv_clipboard_copier TEXT: copies TEXT to the clipboard as the installer does, then writes
// "copied" to its standard output (or the failure to its standard error) and ends.
#include <cstdio>

#include "utils/clipboard.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    utils::CopyTextToClipboard(argv[1]);
  } catch (const utils::ClipboardException& e) {
    std::fprintf(stderr, "%s (%d)\n", e.what(), e.code);
    return 1;
  }
  std::puts("copied");
  return 0;
}
