#include "src/wrapper/bring_to_front.h"

#include <gtest/gtest.h>

#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "tests/support/dui_driver.h"
#include "tests/support/fake_clock.h"

namespace {

class InstallWindowStandIn : public dui::Window {
 public:
  std::string GetWindowClassName() const override { return "zerivivo_install"; }
  std::string GetSkinFile() const override { return "quorbel_install_messagebox.xml"; }
};

TEST(BringWindowToFront, ShowsAHiddenOrMinimisedWindowAndRaisesIt) {
  dui::HeadlessBackend backend;
  testsupport::FakeClock clock;
  dui::MessageLoop loop(backend, clock, dui::Skin::FromResource());
  InstallWindowStandIn window;
  ASSERT_TRUE(window.Create(dui::kNoWindow, "BriselPavoli", false));
  const dui::HeadlessBackend::Window& native = testsupport::DuiDriver::Native(window);

  BringWindowToFront(window);
  EXPECT_EQ(native.state(), dui::ShowState::kNormal);
  EXPECT_EQ(native.raised(), 1);
  window.Minimise();
  BringWindowToFront(window);
  EXPECT_EQ(native.state(), dui::ShowState::kNormal);
  EXPECT_EQ(native.raised(), 2);
}

}  // namespace
