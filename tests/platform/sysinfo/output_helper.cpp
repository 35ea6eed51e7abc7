// zv_output_helper: a program whose output the command-runner tests know in advance. Its
// arguments are steps, done in order:
//   --out N     write N bytes to standard output: byte i is i % 251, so NUL bytes come too
//   --text T    write T to standard output
//   --err T     write T to standard error
//   --close     close standard output and standard error
//   --hang      wait until killed
//   --exit N    end with exit code N (after the other steps)
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (step == "--out") {
      std::string bytes(std::strtoul(value, nullptr, 10), '\0');
      for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b % 251);
      if (!WriteAll(STDOUT_FILENO, bytes)) return 120;
      ++i;
    } else if (step == "--text" || step == "--err") {
      if (!WriteAll(step == "--text" ? STDOUT_FILENO : STDERR_FILENO, value)) return 120;
      ++i;
    } else if (step == "--close") {
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
    } else if (step == "--hang") {
      for (;;) pause();
    } else if (step == "--exit") {
      exit_code = std::atoi(value);
      ++i;
    } else {
      return 121;
    }
  }
  return exit_code;
}
