/*
 * Provides the shared fixture for dui tests. DuiTest builds a headless backend, a fake clock, the
 * test skin and a message loop over them, plus the driver, and collects the toolkit's log lines.
 * FixtureWindow is the window these tests open: it records each notification as a Seen entry and
 * lets tests hook or refuse close requests and custom messages. Tests call Open with a layout
 * name, act through driver_ or the window, then inspect seen(), Clicks() or LogLines().
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dui/headless_backend.h"
#include "platform/dui/log.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/option.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "tests/support/dui_driver.h"
#include "tests/support/fake_clock.h"

namespace duitest {

// What a fixture window's hooks saw.
struct Seen {
  std::string type;    // "click" or "timer"
  std::string sender;  // the control's name
  int timer_id = 0;
  long long at_ms = 0;             // the loop's clock when it arrived
  bool option_selected = false;    // for an option's click: its state when the sink ran
};

// A window over one fixture layout that records its notifications and can refuse to close.
class FixtureWindow : public dui::Window {
 public:
  FixtureWindow(std::string layout, std::string class_name, dui::Clock& clock)
      : layout_(std::move(layout)), class_name_(std::move(class_name)), clock_(clock) {}
  ~FixtureWindow() override = default;

  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return layout_; }
  // When on_close is set, it alone decides `handled`, and refuse_close is used only without it;
  // close_requests counts every call either way.
  void OnClose(bool& handled) override {
    ++close_requests;
    if (on_close) on_close(handled);
    else handled = refuse_close;
  }
  void Notify(const dui::Notification& n) override {
    // The time comes from the fake clock, so at_ms is exact and repeatable in tests that advance
    // it.
    Seen seen{std::string(n.TypeName()), n.sender->name(), n.timer_id, clock_.Now().count()};
    // dynamic_cast gives null for senders that are not options, which leaves option_selected
    // false.
    if (auto* option = dynamic_cast<dui::Option*>(n.sender)) seen.option_selected = option->selected();
    seen_.push_back(seen);
    // The entry is recorded before on_notify runs, so it is kept whatever the hook does to the
    // window.
    if (on_notify) on_notify(n);
  }
  void HandleCustomMessage(int id, std::unique_ptr<dui::Payload> payload, bool& handled) override {
    // Every custom message is marked handled; with no on_message set, the payload is dropped.
    handled = true;
    if (on_message) on_message(id, std::move(payload));
  }

  const std::vector<Seen>& seen() const { return seen_; }
  // Gives the sender names of click entries in arrival order.
  std::vector<std::string> Clicks() const {
    std::vector<std::string> names;
    for (const Seen& s : seen_) {
      if (s.type == "click") names.push_back(s.sender);
    }
    return names;
  }

  bool refuse_close = false;
  int close_requests = 0;
  std::function<void(bool& handled)> on_close;
  std::function<void(const dui::Notification&)> on_notify;
  std::function<void(int id, std::unique_ptr<dui::Payload>)> on_message;

 private:
  std::string layout_;
  std::string class_name_;
  // Held by reference, so the clock must outlive the window; DuiTest's clock_ is a fixture member
  // that does.
  dui::Clock& clock_;
  std::vector<Seen> seen_;
};

// A headless loop over the test skin (embedded in the test program), a fake clock, the driver,
// and the toolkit's log lines.
class DuiTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (backend_, clock_, skin_, loop_, driver_), which these
  // initialisers rely on: the loop takes the backend, clock and skin, and the driver takes the
  // loop and clock.
  DuiTest() : skin_(dui::Skin::FromResource()), loop_(backend_, clock_, skin_), driver_(loop_, clock_) {
    // Appends to log_ take log_mutex_, as do reads in LogLines.
    dui::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }
  // The sink captures `this`, so it is cleared before the fixture is destroyed.
  ~DuiTest() override { dui::SetLogSink({}); }

  std::unique_ptr<FixtureWindow> Open(const std::string& layout, const std::string& class_name = "fixture",
                                      dui::WindowHandle owner = dui::kNoWindow) {
    auto window = std::make_unique<FixtureWindow>(layout, class_name, clock_);
    // A failed Create is reported as a test failure, but the window is still returned.
    EXPECT_TRUE(window->Create(owner, "fixture", true)) << layout;
    return window;
  }

  std::vector<std::string> LogLines() {
    std::lock_guard lock(log_mutex_);
    // A copy is returned, taken under the lock, so callers can scan it without holding the mutex.
    return log_;
  }
  // Counts lines containing `part`, each line at most once: over {"ax", "b", "xx"}, LogCount("x")
  // is 2.
  int LogCount(std::string_view part) {
    auto lines = LogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  dui::HeadlessBackend backend_;
  testsupport::FakeClock clock_;
  std::shared_ptr<const dui::Skin> skin_;
  dui::MessageLoop loop_;
  testsupport::DuiDriver driver_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace duitest
