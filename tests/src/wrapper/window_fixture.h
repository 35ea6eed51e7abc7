#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "src/wrapper/install_window.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_engine.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_processes.h"
#include "tests/support/test_service.h"

namespace windowtest {

constexpr auto kBound = std::chrono::seconds(60);  // generous: only a hang reaches it
// The group the loopback gateway answers the feedback-group request with.
constexpr char kFetchedGroup[] = "271828182";
constexpr char kMessageBoxClass[] = "zerivivo_install_messagebox";

// One UI event as the report operations sent it: its code, card, element, legacy flag (when
// sent) and its other own keys (the common UI keys left out).
struct SentEvent {
  std::string code;
  std::string card_id;
  std::string element_id;
  std::optional<std::string> legacy;
  EventReporter::Params keys;

  bool operator==(const SentEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SentEvent& event);

// The store watch's looks, let through one at a time by the test; each asks whether a store
// process really runs. Until a test lets one through, the watch of a window never looks.
class ProbeGate {
 public:
  // The watch's question: waits for a look to be let through (or the gate to open).
  bool Probe();
  // Lets one more look happen and returns every answer once it has come (or kBound passed).
  std::vector<bool> Look();
  std::vector<bool> answers();
  // No look waits any more (a window's watch is joined when the window goes).
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int tokens_ = 0;
  bool open_ = false;
  std::vector<bool> answers_;
};

// The install windows on a headless message loop over the installer's skin (embedded in the test
// program): the test's thread is the UI thread, the driver stands in for the user through the
// backend's script (its steps run while the window's loop waits), the clock moves only when a
// step moves it, and the reports are kept instead of sent. The feedback-group request goes to a
// loopback gateway that answers with kFetchedGroup. The store watch of each window looks only
// when the test lets it through `gate_`.
class WindowTest : public testing::Test {
 protected:
  WindowTest();
  // Opens the gate: the windows' watches are joined when the windows go.
  ~WindowTest() override;
  void SetUp() override;
  // Waits for the feedback threads of the windows made, which use the process's statics.
  void TearDown() override;

  // A window front-end reachable from its bus handlers, without an engine (no install task
  // starts: the test posts the engine's stages itself) or with a fake engine of `components`
  // components.
  template <typename Window = InstallWindow>
  std::shared_ptr<Window> MakeWindow() {
    auto window = std::make_shared<Window>();
    window->SetIpcTarget(window);
    window->SetStoreWatchSeamsForTesting({std::chrono::milliseconds(0), [gate = gate_] { return gate->Probe(); }});
    windows_.push_back(window);
    return window;
  }
  std::shared_ptr<testsupport::FakeEngine> AttachEngine(const std::shared_ptr<InstallUI>& window, size_t components);

  // Runs `step` as the user once the install window is shown; a step of the backend's script.
  void AsUser(std::function<void(InstallWindow& window)> step);
  // The same for the window of `class_name`, of type Window.
  template <typename Window>
  void AsUserOf(std::string_view class_name, std::function<void(Window& window)> step) {
    AsUserInBox(class_name, [step = std::move(step)](dui::Window& window) { step(dynamic_cast<Window&>(window)); });
  }
  // The same for the box of `class_name` (it runs over the window).
  void AsUserInBox(std::string_view class_name, std::function<void(dui::Window& box)> step);
  // An app to pull up after the install with install priority 1: `app_id`, shown as `name`, of
  // app type 0, handed to the store through the pull-up (no pseudo-protocol command, not started
  // by the SDK client); the completion starts the store unless `pullup_type` is 0.
  static void ConfigureAppPullUp(const std::string& app_id, const std::string& name, int pullup_type);
  // Posts `status` as the engine would and lets the loop handle it.
  void Tell(InstallUI& window, const InstallStatus& status);
  // Runs the loop until `done` holds; false when kBound passes first. For what other threads
  // (the install task, the bus) hand to the window.
  bool LoopUntil(const std::function<bool()>& done);

  // The UI events sent so far, and only those of these codes.
  std::vector<SentEvent> Sent(const std::vector<std::string>& codes = {}) const;

  dui::HeadlessBackend backend_;
  testsupport::FakeClock clock_;
  std::shared_ptr<const dui::Skin> skin_;
  dui::MessageLoop loop_;
  testsupport::DuiDriver driver_;
  testsupport::EventRecorder events_;
  testsupport::TestHttpServer gateway_{testsupport::Scheme::kHttps};
  testsupport::UseTestService service_{gateway_};
  const std::shared_ptr<ProbeGate> gate_ = std::make_shared<ProbeGate>();
  // Whether a store runs decides how the windows start one: they see only the stores a test
  // shows them, whatever else runs on the machine.
  const testsupport::ProcessView process_view_;
  std::vector<std::shared_ptr<InstallUI>> windows_;  // first to go
};

// A held standard input: the programs started meanwhile inherit it, and recorders told to hold
// (ZV_RECORDER_HOLD=1) run until Release. The test's own standard input comes back at the end.
class HeldStdin {
 public:
  HeldStdin();
  ~HeldStdin();
  HeldStdin(const HeldStdin&) = delete;
  HeldStdin& operator=(const HeldStdin&) = delete;

  // The held programs read the end of their input.
  void Release();

 private:
  int saved_ = -1;
  int write_end_ = -1;
};

// The stores this test process started (processes of the store's name under its sandbox), as
// process descriptors the caller closes; never another run's.
std::vector<int> OwnStores();

// Lets the programs `held` holds end (Release) and waits (within kBound) until every store copy
// of this test that was running has ended; they were held, so all of them are found.
void EndHeldStores(HeldStdin& held);

// How often `part` occurs in `text` (overlaps counted).
size_t Count(const std::string& text, const std::string& part);

// Stage helpers.
InstallStatus Stage(int stage);
InstallStatus Progress(std::optional<double> percent, std::optional<ComponentType> type = kComponentProduct);

}  // namespace windowtest
