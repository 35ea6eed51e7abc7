#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/dui/post.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DuiModalTest : public DuiTest {
 protected:
  // A box over `owner` whose buttons close it with 1, 2 and 8, as the installer's boxes do.
  std::unique_ptr<FixtureWindow> OpenBox(dui::WindowHandle owner) {
    auto box = std::make_unique<FixtureWindow>("fixture_box.xml", "box", clock_);
    EXPECT_TRUE(box->Create(owner, "box", false));
    FixtureWindow* raw = box.get();
    box->on_notify = [raw](const dui::Notification& n) {
      if (n.type != dui::NotifyType::kClick) return;
      if (n.sender->name() == "confirm_btn") raw->Close(1);
      if (n.sender->name() == "cancel_btn") raw->Close(2);
      if (n.sender->name() == "close_btn") raw->Close(8);
    };
    return box;
  }
};

TEST_F(DuiModalTest, AModalRunReturnsTheCodeOfTheButtonThatClosedIt) {
  auto owner = Open("fixture_layout.xml");
  for (auto [button, code] : {std::pair{"confirm_btn", 1}, {"cancel_btn", 2}, {"close_btn", 8}}) {
    auto box = OpenBox(owner->handle());
    backend_.Script([&, button = button] { EXPECT_TRUE(driver_.Click(*box, button)); });
    EXPECT_EQ(box->RunModal(), code) << button;
    EXPECT_FALSE(box->IsAlive());
    EXPECT_EQ(backend_.pending_steps(), 0u);
  }
  EXPECT_TRUE(owner->IsAlive());
}

TEST_F(DuiModalTest, ACloseTheHookRefusesKeepsTheWindow) {
  auto window = Open("fixture_layout.xml");
  window->refuse_close = true;
  window->Close(5);
  testsupport::DuiDriver::Native(*window).CloseRequest();  // the window system's close, too
  driver_.RunUntilIdle();
  EXPECT_EQ(window->close_requests, 2);
  EXPECT_TRUE(window->IsAlive());

  window->refuse_close = false;
  backend_.Script([&] { window->Close(7); });
  EXPECT_EQ(window->RunModal(), 7);
}

TEST_F(DuiModalTest, AnOwnerGetsNoInputWhileItsBoxRunsButItsPostsAndTimersGoOn) {
  auto owner = Open("fixture_layout.xml");
  owner->SetTimer(*owner->FindControlByName("progress"), 1, 1000);
  int owner_posts = 0;
  owner->on_message = [&](int, std::unique_ptr<dui::Payload>) { ++owner_posts; };
  auto box = OpenBox(owner->handle());

  backend_.Script([&] {
    EXPECT_TRUE(owner->IsInputBlocked());
    EXPECT_FALSE(testsupport::DuiDriver::Native(*owner).IsDragArea({100, 20}));  // nor is it dragged
    EXPECT_TRUE(driver_.Click(*owner, "close_btn"));  // input is sent, but does not arrive
    testsupport::DuiDriver::Native(*owner).CloseRequest();
    dui::Post(owner->handle(), 1042);
    driver_.AdvanceClock(std::chrono::milliseconds(1000));
  });
  backend_.Script([&] { EXPECT_TRUE(driver_.Click(*box, "cancel_btn")); });
  EXPECT_EQ(box->RunModal(), 2);

  EXPECT_THAT(owner->Clicks(), IsEmpty());
  EXPECT_EQ(owner->close_requests, 0);
  EXPECT_EQ(owner_posts, 1);
  ASSERT_EQ(owner->seen().size(), 1u);
  EXPECT_EQ(owner->seen()[0].type, "timer");
  EXPECT_FALSE(owner->IsInputBlocked());
  EXPECT_TRUE(driver_.Click(*owner, "close_btn"));
  EXPECT_THAT(owner->Clicks(), ElementsAre("close_btn"));
}

// The owner asks in its close hook (a quit box); a stop from another thread closes the owner
// while the box runs. The box closes first and its run returns 0; the owner is destroyed only
// after its hook has returned, and its own run returns the stop's code.
TEST_F(DuiModalTest, AnOwnerClosedWhileItsBoxRunsClosesTheBoxFirst) {
  auto owner = Open("fixture_layout.xml");
  bool exiting = false;
  int box_result = -1;
  bool alive_after_box = false;
  owner->on_close = [&](bool& handled) {
    if (exiting) {
      handled = false;
      return;
    }
    auto box = OpenBox(owner->handle());
    backend_.Script([&] {
      std::thread([&exiting, handle = owner->handle()] {
        exiting = true;
        dui::PostClose(handle, 1);
      }).join();
    });
    box_result = box->RunModal();
    alive_after_box = owner->IsAlive();
    handled = box_result != 1;  // not confirmed: stay (the stop has decided otherwise)
  };
  backend_.Script([&] { EXPECT_TRUE(driver_.Click(*owner, "close_btn")); owner->Close(0); });

  EXPECT_EQ(owner->RunModal(), 1);
  EXPECT_EQ(box_result, 0);
  EXPECT_TRUE(alive_after_box);
  EXPECT_FALSE(owner->IsAlive());
  EXPECT_TRUE(loop_.Windows().empty());
}

// A hook waits under another program's dialog that never answers; a stop from another thread
// closes the window: the wait ends (the caller then ends the dialog), the dialog is let go, and
// the window is destroyed once the hook has returned.
TEST_F(DuiModalTest, AWindowClosedUnderADialogEndsTheWait) {
  auto window = Open("fixture_layout.xml");
  bool waited = false;
  long adopted = 0;
  window->on_notify = [&](const dui::Notification& n) {
    if (n.type != dui::NotifyType::kClick) return;
    backend_.Script([&] {
      adopted = testsupport::DuiDriver::Native(*window).dialog_pid();
      std::thread([handle = window->handle()] { dui::PostClose(handle, 1); }).join();
    });
    window->RunUnderDialog(4242, [] { return false; });
    waited = true;
    EXPECT_TRUE(window->IsAlive()) << "not under the running hook";
    EXPECT_EQ(testsupport::DuiDriver::Native(*window).dialog_pid(), 0);
  };
  backend_.Script([&] { EXPECT_TRUE(driver_.Click(*window, "close_btn")); });

  EXPECT_EQ(window->RunModal(), 1);
  EXPECT_TRUE(waited);
  EXPECT_EQ(adopted, 4242);
  EXPECT_FALSE(window->IsAlive());
}

TEST_F(DuiModalTest, WindowOperationsReachTheNativeWindow) {
  auto owner = Open("fixture_layout.xml");
  auto& native = testsupport::DuiDriver::Native(*owner);
  EXPECT_EQ(native.class_name(), "fixture");
  EXPECT_EQ(native.caption(), "fixture");
  owner->Centre();
  EXPECT_EQ(native.position(), (dui::Point{760, 390}));
  owner->Minimise();
  EXPECT_EQ(native.state(), dui::ShowState::kMinimised);
  owner->ShowNormal();
  EXPECT_EQ(native.state(), dui::ShowState::kNormal);
  EXPECT_TRUE(owner->SetIcon(101));
  EXPECT_TRUE(native.has_icon());
  EXPECT_FALSE(owner->SetIcon(999));
  EXPECT_EQ(LogCount("icon resource 999 is not embedded"), 1);

  auto box = OpenBox(owner->handle());
  box->Centre();  // on its owner
  EXPECT_EQ(testsupport::DuiDriver::Native(*box).position(), (dui::Point{760 + (400 - 464) / 2, 390 + 40}));
  EXPECT_EQ(loop_.FindWindowByClass("box"), box.get());
}

TEST_F(DuiModalTest, AStateTheWindowSystemChangesOnItsOwnIsRecordedAndRepainted) {
  auto window = Open("fixture_layout.xml");
  auto& native = testsupport::DuiDriver::Native(*window);
  window->Minimise();
  driver_.RunUntilIdle();
  int frames = native.frames();
  native.ShowStateChanged(dui::ShowState::kNormal);  // restored through the window manager
  EXPECT_EQ(window->show_state(), dui::ShowState::kNormal);
  driver_.RunUntilIdle();
  EXPECT_EQ(native.frames(), frames + 1);
  EXPECT_TRUE(driver_.Click(*window, "close_btn"));
  native.ShowStateChanged(dui::ShowState::kHidden);  // another program hid it
  EXPECT_EQ(window->show_state(), dui::ShowState::kHidden);
}

}  // namespace
}  // namespace duitest
