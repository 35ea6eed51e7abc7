// zv_stop_signal_peer: the installer's stop signals in a process of their own. The handler is
// installed at start; commands, one per line on standard input:
//   ping    answers "pong"
//   watch   starts the watcher, which answers "stop by signal <n>" for each signal it is given
// The program ends with 0 when its input ends.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "src/boot/stop_signals.h"

namespace {

// One write per line, so that lines from the watcher and from main never mix.
void Answer(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// The next command, empty when the input has ended.
std::string ReadCommand() {
  std::string line;
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

}  // namespace

int main() {
  InstallStopSignals();
  std::unique_ptr<StopSignalWatcher> watcher;
  for (std::string command = ReadCommand(); !command.empty(); command = ReadCommand()) {
    if (command == "ping") Answer("pong");
    if (command == "watch" && !watcher) {
      watcher = std::make_unique<StopSignalWatcher>(
          [](int signal) { Answer("stop by signal " + std::to_string(signal)); });
    }
  }
  return 0;
}
