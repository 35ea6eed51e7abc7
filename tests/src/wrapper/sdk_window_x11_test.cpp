// The SDK-mode window on an X server of the test's own, through the program's backend: its start
// card as the window system shows it (the screenshot is kept for a person to look at), and the
// consent and the cancel clicked with real X input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "src/global_config/global_config.h"
#include "src/wrapper/sdk_window.h"
#include "tests/support/x11_fixture.h"
#include "utils/client_paths.h"

namespace {

class SdkWindowX11 : public testsupport::X11Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 1;
    config.display_name = std::string("Pavoli游戏");
  }
};

TEST_F(SdkWindowX11, TheStartCardOnTheScreenAndACancelWithRealClicks) {
  auto window = std::make_shared<SdkWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const std::optional<testsupport::XWindow> shown = peer_.WaitForWindow("zerivivo_install_sdk");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(peer_.WaitUntilViewable(*shown));
    const testsupport::WindowFacts facts = peer_.Read(*shown);
    EXPECT_EQ(facts.caption, "Pavoli游戏");
    EXPECT_EQ((dui::Size{facts.rect.Width(), facts.rect.Height()}), (dui::Size{606, 412}));
    OnUi([] {});  // the loop has painted the shown window before it runs a task
    EXPECT_TRUE(Screenshot(*shown, "zerivivo_install_sdk"));
    EXPECT_TRUE(ClickControl("zerivivo_install_sdk", "authorize_option"));
    EXPECT_TRUE(ClickControl("zerivivo_install_sdk", "cancel_btn"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(GlobalConfig::Instance().authorize_option) << "the consent was clicked";
  EXPECT_TRUE(std::filesystem::exists(ArtefactDir() / "zerivivo_install_sdk.png"));
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

}  // namespace
