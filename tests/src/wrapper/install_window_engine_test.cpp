// The normal install window with the real engine against the scripted HTTPS service: the user
// ticks the consent and clicks "立即安装", the component is downloaded, unpacked and set up (its
// Setup.exe is the recorder), the completion closes the window and the run ends with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "src/wrapper/install_window.h"
#include "tests/src/impl/install_stage_fixture.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"

namespace installtest {
namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new DownloadEnvironment);

class InstallWindowRealEngine : public DownloadFixture {
 public:
  void SetUp() override {
    DownloadFixture::SetUp();
    work_ = testsupport::MakeTestDir("window");
    GlobalConfig& config = GlobalConfig::Instance();
    config.data_dir = work_ / "data";
    config.install_dir = work_ / "install";
    config.install_action = kDownloadAndInstall;
    config.install_mode = 0;
    config.install_ui = 0;
    config.install_priority = 0;
    config.pullup_type = 0;
    config.create_desktop_link = 0;
    config.create_start_menu_link = 0;
    config.create_service = 1;
    config.zerivivo_main_version = "1.0.0.0";
    config.current_component.Set("");
    ASSERT_EQ(::setenv("ZV_RECORDER_OUT", Record().c_str(), 1), 0);
    // The download and the setup run between two statuses: give a loaded machine time.
    backend_.set_stall_limit(std::chrono::minutes(5));
  }
  void TearDown() override { ::unsetenv("ZV_RECORDER_OUT"); }

  fs::path Record() const { return work_ / "setups.log"; }

  fs::path work_;
  dui::HeadlessBackend backend_;
  testsupport::FakeClock clock_;
  dui::MessageLoop loop_{backend_, clock_, dui::Skin::FromResource()};
  testsupport::DuiDriver driver_{loop_, clock_};
  testsupport::EventRecorder events_;
};

TEST_F(InstallWindowRealEngine, TheUserConsentsAndInstallsAndTheCompletionClosesTheWindow) {
  Serve({{"store", kComponentProduct, Pack(work_, "store", ProductEntries())}});
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  window->SetEngine(std::make_shared<Install>(std::weak_ptr<IInstallNotify>(window)));
  backend_.Script([&] {
    ASSERT_TRUE(driver_.Click(*window, "authorize_option"));
    ASSERT_TRUE(driver_.Click(*window, "install_btn"));
    EXPECT_EQ(window->CurrentCard().card_id, "installing_card");
  });
  window->Exec();

  EXPECT_FALSE(window->IsAlive()) << "the completion closed the window";
  EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
  EXPECT_FALSE(window->TaskDetached());
  EXPECT_EQ(SetupsRun(Record()).size(), 1u);
  int completions = 0;
  for (const testsupport::Event& event : events_.Of("dt_clck")) {
    completions += event.params.at("element_id") == "complete_btn" ? 1 : 0;
  }
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(events_.Of("dt_error").empty());
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

}  // namespace
}  // namespace installtest
