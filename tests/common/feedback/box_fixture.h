#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/feedback/feedback_actions.h"
#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"

namespace boxtest {

// A call of one of the feedback actions.
struct ActionCall {
  std::string action;  // "join" or "forum"
  std::string link;    // join only
  bool with_diagnosis = false;
};

// One event as the report operations sent it: its code, its element and its own keys (the
// common UI keys left out).
struct SentEvent {
  std::string code;
  std::string element_id;
  EventReporter::Params keys;
};

// The boxes on a headless message loop over the installer's skin (embedded in the test
// program), with the driver standing in for the user, the reports kept instead of sent and the
// feedback actions recorded.
class BoxTest : public testing::Test {
 protected:
  BoxTest();
  ~BoxTest() override;

  // Runs `step` as the user once the box of `class_name` is shown (a step of the backend's
  // script, which runs while the box's modal loop waits).
  void AsUser(std::string_view class_name, std::function<void(dui::Window& box)> step);

  // The events sent so far.
  std::vector<SentEvent> Sent() const;
  // Every picture of the window's controls is present and exactly the size of its control, so
  // none is stretched; every text has a glyph for each character.
  void ExpectSharpPicturesAndKnownGlyphs(dui::Window& box);

  dui::HeadlessBackend backend_;
  testsupport::FakeClock clock_;
  std::shared_ptr<const dui::Skin> skin_;
  dui::MessageLoop loop_;
  testsupport::DuiDriver driver_;
  testsupport::EventRecorder events_;
  std::vector<ActionCall> actions_;
};

}  // namespace boxtest
