// A program that shows one toolkit window of a given class on the X display named by DISPLAY,
// for tests in which another process looks for a window. Arguments: CLASS shown|hidden. It
// writes "ready" once the window exists, then answers one command per line on standard input:
//   state             -> hidden | normal | minimised: the toolkit's record of the window
//   wait-state STATE  -> STATE once the record says so (another program may map the window);
//                        timeout after 60 s
//   hold-instance NAME -> held, when this process now owns the installer's single-instance
//                        name (utils::IsInstanceRunning), or running, when another one does
//   exit              -> bye; the window closes and the program ends once its input ends
// The end of its input closes the window and ends the program as well.
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/dui/message_loop.h"
#include "platform/dui/payload.h"
#include "platform/dui/post.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "platform/dui/x11/x11_backend.h"
#include "utils/single_instance.h"

namespace {

constexpr int kCommand = 1;
constexpr int kWaitTimer = 1;
constexpr int kWaitPatienceMs = 60'000;

const char* Name(dui::ShowState state) {
  switch (state) {
    case dui::ShowState::kHidden:
      return "hidden";
    case dui::ShowState::kNormal:
      return "normal";
    case dui::ShowState::kMinimised:
      return "minimised";
  }
  return "?";
}

void Answer(const std::string& line) { std::cout << line << std::endl; }

class PeerWindow final : public dui::Window {
 public:
  explicit PeerWindow(std::string class_name) : class_name_(std::move(class_name)) {}
  ~PeerWindow() override = default;

  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return "fixture_layout.xml"; }

  void HandleCustomMessage(int id, std::unique_ptr<dui::Payload> payload, bool& handled) override {
    handled = id == kCommand;
    const std::string* line = dui::PayloadValue<std::string>(payload.get());
    if (!handled || line == nullptr) return;
    if (*line == "state") {
      Answer(Name(show_state()));
    } else if (line->starts_with("wait-state ")) {
      waiting_for_ = line->substr(11);
      SetTimer(*root(), kWaitTimer, kWaitPatienceMs);
    } else if (line->starts_with("hold-instance ")) {
      Answer(utils::IsInstanceRunning(line->substr(14)) ? "running" : "held");
    } else if (*line == "exit") {
      Answer("bye");
      Close(0);
    } else {
      Answer("unknown command");
    }
  }

  void Notify(const dui::Notification& notification) override {
    if (notification.type != dui::NotifyType::kTimer || notification.timer_id != kWaitTimer) return;
    KillTimer(*root(), kWaitTimer);
    waiting_for_.reset();
    Answer("timeout");
  }

  // Answers a wait whose state has been reached; the loop calls it after every event.
  void CheckWait() {
    if (!waiting_for_ || *waiting_for_ != Name(show_state())) return;
    Answer(*waiting_for_);
    waiting_for_.reset();
    KillTimer(*root(), kWaitTimer);
  }

 private:
  std::string class_name_;
  std::optional<std::string> waiting_for_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "shown" && std::string(argv[2]) != "hidden")) {
    std::cerr << "usage: zv_dui_window_peer CLASS shown|hidden\n";
    return 2;
  }
  dui::x11::X11Backend backend;
  dui::SystemClock clock;
  dui::MessageLoop loop(backend, clock, dui::Skin::FromResource());
  PeerWindow window(argv[1]);
  if (!window.Create(dui::kNoWindow, "peer", false)) return 1;
  window.SetIcon(101);
  window.Centre();
  if (std::string(argv[2]) == "shown") window.Show();
  Answer("ready");
  std::thread reader([handle = window.handle()] {
    std::string line;
    while (std::getline(std::cin, line)) dui::Post(handle, kCommand, dui::MakePayload(line));
    dui::PostClose(handle, 0);
  });
  loop.RunUntil([&] {
    window.CheckWait();
    return !window.IsAlive();
  });
  reader.join();
  return 0;
}
