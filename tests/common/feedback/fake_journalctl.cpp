// zv_fake_journalctl: a stand-in for the journal reader, driven by its environment:
// - ZV_FAKE_JOURNAL_ARGS: file to which its arguments are appended, one per line, then "--".
// - ZV_FAKE_JOURNAL_ENTRIES: file whose content it writes to standard output.
// - ZV_FAKE_JOURNAL_FOREVER=1: writes that content again and again until its reader goes away.
// - ZV_FAKE_JOURNAL_EXIT: its exit code (default 0).
// It always writes a line to standard error, which must never reach the export.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_DFL);
  if (const char* args_file = std::getenv("ZV_FAKE_JOURNAL_ARGS")) {
    std::ofstream out(args_file, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << "--\n";
  }
  WriteAll(STDERR_FILENO, "{\"MESSAGE\":\"from stderr\",\"_UID\":\"0\"}\n");
  std::string entries;
  if (const char* entries_file = std::getenv("ZV_FAKE_JOURNAL_ENTRIES")) {
    std::ifstream in(entries_file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    entries = bytes.str();
  }
  const char* forever = std::getenv("ZV_FAKE_JOURNAL_FOREVER");
  do {
    if (!WriteAll(STDOUT_FILENO, entries)) return 1;
  } while (forever != nullptr && std::strcmp(forever, "1") == 0 && !entries.empty());
  const char* exit_code = std::getenv("ZV_FAKE_JOURNAL_EXIT");
  return exit_code != nullptr ? std::atoi(exit_code) : 0;
}
