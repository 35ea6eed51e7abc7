/*
 * Support code for the install-window tests. A `ProbeGate` holds back each store-watch probe until
 * the test allows one through with `Look`, or frees them all with `Open`, and records every
 * answer. `WindowTest` builds a headless message loop with a loopback gateway that answers the
 * feedback-group request. It resets the global configuration for each test and queues user steps
 * on the backend's script. It reads the recorded events back as `SentEvent`s. `HeldStdin` and
 * `EndHeldStores` keep the store programs started by a test running on a pipe until the test
 * releases them, then wait for them to end.
 */
#include "tests/src/wrapper/window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <thread>
#include <utility>

#include "src/global_config/global_config.h"
#include "src/tool/feedback/feedback_group.h"
#include "src/tool/store_programs.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "utils/client_paths.h"
#include "utils/text.h"

namespace windowtest {
namespace {

using nlohmann::json;

const std::set<std::string> kCommonKeys = {"appid",       "apptype",     "channel_id", "build_id", "installer_version",
                                           "from_source", "new_install", "exp_id"};

// The HTTPS clients trust the test CA, which is read once per process: first of all. The
// reports ask whether the client is installed, which needs the client's paths.
class WindowEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    ClientPaths::Instance().Init(L"Zerivivo");
  }
};
// Adding the environment during static initialisation makes gtest run its SetUp once, before the
// first test.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace

// A probe takes one token when there is one; once the gate is open it passes without a token. The
// lock is dropped while processes are inspected so that `Look` and `Open` are not blocked, and the
// answer is appended under the lock before waking the waiters.
bool ProbeGate::Probe() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return tokens_ > 0 || open_; });
  if (tokens_ > 0) --tokens_;
  lock.unlock();
  const std::vector<int> stores = OwnStores();
  const bool running = !stores.empty();
  for (int pidfd : stores) close(pidfd);
  lock.lock();
  answers_.push_back(running);
  changed_.notify_all();
  return running;
}

// Waits for one answer beyond those already held: with two answers stored it waits until there are
// three. After kBound it returns whatever is there, so the caller must check the length.
std::vector<bool> ProbeGate::Look() {
  std::unique_lock lock(mutex_);
  const size_t count = answers_.size() + 1;
  ++tokens_;
  changed_.notify_all();
  changed_.wait_for(lock, kBound, [&] { return answers_.size() >= count; });
  return answers_;
}

std::vector<bool> ProbeGate::answers() {
  std::lock_guard lock(mutex_);
  return answers_;
}

void ProbeGate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

std::ostream& operator<<(std::ostream& out, const SentEvent& event) {
  out << event.code << " " << event.card_id << "/" << event.element_id;
  if (event.legacy) out << " legacy=" << *event.legacy;
  for (const auto& [key, value] : event.keys) out << " " << key << "=" << value;
  return out;
}

WindowTest::WindowTest() : skin_(dui::Skin::FromResource()), loop_(backend_, clock_, skin_), driver_(loop_, clock_) {
  // The gateway's body nests the group list as a JSON string inside
  // `queue[0].items[0].fieldS.content`; its `xk_number` matches kFetchedGroup.
  const json group = json::array({{{"xk_number", 271828182}, {"xk_group_link", "https://qun.zerivivo.invalid/g/2718"}}});
  const json answer = {{"queue", json::array({{{"items", json::array({{{"fieldS", {{"content", group.dump()}}}}})}}})}};
  gateway_.SetRoute(kGroupCfgPath, testsupport::Route{.body = answer.dump()});
}

// Members are destroyed after this body, so the gate is already open when `windows_` goes, and any
// probe still waiting returns, letting the watch threads be joined.
WindowTest::~WindowTest() { gate_->Open(); }

void WindowTest::ConfigureAppPullUp(const std::string& app_id, const std::string& name, int pullup_type) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.app_id = app_id;
  config.display_name = name;
  config.install_priority = 1;
  config.pullup_type = pullup_type;
  config.app_pullup_type = 0;
  config.app_type = 0;
  config.client_pseudo_protocol = std::string();
  config.source_trace = std::string();
}

// Resets the singleton's install settings that earlier tests may have changed.
void WindowTest::SetUp() {
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = 0;
  config.install_mode = 0;
  config.install_ui = 0;
  config.install_priority = 0;
  config.install_action = kDownloadAndInstall;
  config.display_name = std::string();
  config.app_id = std::string();
  config.sdk_product = std::string();
  config.pullup_type = 0;
  config.create_start_menu_link = 0;
  config.create_desktop_link = 0;
  config.auto_start_market = 1;
  config.authorize_option = false;
  config.show_install_tips = false;
  config.install_dir = "/opt/Zerivivo";
}

void WindowTest::TearDown() {
  // A feedback thread still running after kBound fails the test rather than hanging it.
  for (const auto& window : windows_) EXPECT_TRUE(window->WaitFeedbackThread(kBound));
}

std::shared_ptr<testsupport::FakeEngine> WindowTest::AttachEngine(const std::shared_ptr<InstallUI>& window,
                                                                  size_t components) {
  // Components are named part0, part1, and so on, each a product of size 100.
  std::vector<data::Component> list(components);
  for (size_t i = 0; i < components; ++i) {
    list[i].name = "part" + std::to_string(i);
    list[i].type = kComponentProduct;
    list[i].size = 100;
  }
  // The engine holds the window only weakly, so the window can still be destroyed.
  auto engine = std::make_shared<testsupport::FakeEngine>(std::weak_ptr<IInstallNotify>(window), std::move(list));
  window->SetEngine(engine);
  return engine;
}

void WindowTest::AsUser(std::function<void(InstallWindow& window)> step) {
  backend_.Script([this, step = std::move(step)] {
    // The step runs later, as a script step; a failed `ASSERT` returns only from this lambda.
    auto* window = dynamic_cast<InstallWindow*>(loop_.FindWindowByClass("zerivivo_install"));
    ASSERT_NE(window, nullptr) << "no install window";
    step(*window);
  });
}

void WindowTest::AsUserInBox(std::string_view class_name, std::function<void(dui::Window& box)> step) {
  backend_.Script([this, name = std::string(class_name), step = std::move(step)] {
    dui::Window* box = loop_.FindWindowByClass(name);
    ASSERT_NE(box, nullptr) << "no window of class " << name;
    // A box that exists but is not shown normally fails, so steps never act on a hidden box.
    ASSERT_EQ(box->show_state(), dui::ShowState::kNormal) << name << " is not shown";
    step(*box);
  });
}

void WindowTest::Tell(InstallUI& window, const InstallStatus& status) {
  window.OnInstallStatus(status);
  driver_.RunUntilIdle();
}

bool WindowTest::LoopUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // Idle work is run before each check of `done`, with a 2 ms sleep between rounds so that other
  // threads can post work.
  for (driver_.RunUntilIdle(); !done(); driver_.RunUntilIdle()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<SentEvent> WindowTest::Sent(const std::vector<std::string>& codes) const {
  std::vector<SentEvent> sent;
  for (const testsupport::Event& event : events_.events()) {
    // An empty `codes` keeps every event.
    if (!codes.empty() && std::find(codes.begin(), codes.end(), event.code) == codes.end()) continue;
    SentEvent one{event.code, "", "", std::nullopt, {}};
    for (const auto& [key, value] : event.params) {
      if (key == "card_id") one.card_id = value;
      else if (key == "element_id") one.element_id = value;
      else if (key == "legacy") one.legacy = value;
      else if (key != "page_id" && kCommonKeys.count(key) == 0) one.keys[key] = value;
    }
    sent.push_back(std::move(one));
  }
  return sent;
}

HeldStdin::HeldStdin() {
  int fds[2];
  // Close-on-exec: only the read end, as standard input, reaches the programs.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  saved_ = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  write_end_ = fds[1];
}

HeldStdin::~HeldStdin() {
  Release();
  // `Release` comes first, so the held programs always get end of input before standard input is
  // restored.
  dup2(saved_, STDIN_FILENO);
  close(saved_);
}

void HeldStdin::Release() {
  // Safe to call twice: the descriptor is set to -1 after the first close.
  if (write_end_ >= 0) close(write_end_);
  write_end_ = -1;
}

std::vector<int> OwnStores() {
  return testsupport::OpenProcessesUnder(testsupport::SandboxDir(), utils::WideToUtf8(kStoreExeName));
}

void EndHeldStores(HeldStdin& held) {
  // The stores are collected before release, so the ones waited for are exactly those running
  // while they were held.
  const std::vector<int> stores = OwnStores();
  held.Release();
  for (int pidfd : stores) {
    pollfd ended{pidfd, POLLIN, 0};
    // A process descriptor becomes readable when the process ends; `poll` returning 1 within
    // 60,000 ms means it ended.
    EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
    close(pidfd);
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one character after each match, so overlaps count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

InstallStatus Stage(int stage) {
  InstallStatus status;
  status.stage = stage;
  return status;
}

InstallStatus Progress(std::optional<double> percent, std::optional<ComponentType> type) {
  InstallStatus status;
  status.stage = kDownloading;
  status.percent = percent;
  status.type = type;
  return status;
}

}  // namespace windowtest
