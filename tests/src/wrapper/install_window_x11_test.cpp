// The normal install window on an X server of the test's own, through the program's backend:
// the start card as the window system shows it (the screenshot is kept for a person to look
// at), and the consent, the close button and the quit box clicked with real X input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "tests/support/x11_fixture.h"
#include "utils/client_paths.h"

namespace {

class InstallWindowX11 : public testsupport::X11Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    GlobalConfig::Instance().install_dir = "/opt/Zerivivo";
  }
};

TEST_F(InstallWindowX11, TheStartCardOnTheScreenAndAQuitWithRealClicks) {
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const std::optional<testsupport::XWindow> shown = peer_.WaitForWindow("zerivivo_install");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(peer_.WaitUntilViewable(*shown));
    const testsupport::WindowFacts facts = peer_.Read(*shown);
    EXPECT_EQ(facts.caption, "BriselPavoli");
    EXPECT_EQ((dui::Size{facts.rect.Width(), facts.rect.Height()}), (dui::Size{664, 480}));
    OnUi([] {});  // the loop has painted the shown window before it runs a task
    EXPECT_TRUE(Screenshot(*shown, "zerivivo_install"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "authorize_option"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
    ASSERT_TRUE(peer_.WaitForWindow("zerivivo_install_messagebox"));
    EXPECT_TRUE(ClickControl("zerivivo_install_messagebox", "confirm_btn"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(GlobalConfig::Instance().authorize_option) << "the consent was clicked";
  EXPECT_TRUE(std::filesystem::exists(ArtefactDir() / "zerivivo_install.png"));
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

// The app pull-up look as the window system shows it: the app's logo, name and tip and the app's
// install button; its screenshot is kept for a person to look at.
TEST_F(InstallWindowX11, TheAppPullUpLookOnTheScreen) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.app_id = std::string("com.pavoli.game");
  config.display_name = std::string("Pavoli游戏");
  config.install_priority = 1;
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const std::optional<testsupport::XWindow> shown = peer_.WaitForWindow("zerivivo_install");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(peer_.WaitUntilViewable(*shown));
    EXPECT_EQ(peer_.Read(*shown).caption, "Pavoli游戏");
    OnUi([] {});  // the loop has painted the shown window before it runs a task
    EXPECT_TRUE(Screenshot(*shown, "zerivivo_install_app"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
    ASSERT_TRUE(peer_.WaitForWindow("zerivivo_install_messagebox"));
    EXPECT_TRUE(ClickControl("zerivivo_install_messagebox", "confirm_btn"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(std::filesystem::exists(ArtefactDir() / "zerivivo_install_app.png"));
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

}  // namespace
