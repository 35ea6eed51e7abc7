// The SDK-mode window with the real engine against the scripted HTTPS service: the user consents
// and confirms, the client-update service answers 500 to both HTTP stacks, and the window ends on
// its failure text with the close button back and one error report.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/dui/headless_backend.h"
#include "platform/dui/label.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "src/wrapper/sdk_window.h"
#include "tests/src/impl/install_stage_fixture.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"

namespace installtest {
namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new DownloadEnvironment);

class SdkWindowRealEngine : public DownloadFixture {
 public:
  void SetUp() override {
    DownloadFixture::SetUp();
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_action = kDownloadAndInstall;
    config.install_mode = 0;
    config.install_ui = 1;
    config.install_priority = 0;
    config.display_name = std::string("Pavoli");
    // The request, its WinHTTP second attempt and the end run between two statuses.
    backend_.set_stall_limit(std::chrono::minutes(5));
  }

  dui::HeadlessBackend backend_;
  testsupport::FakeClock clock_;
  dui::MessageLoop loop_{backend_, clock_, dui::Skin::FromResource()};
  testsupport::DuiDriver driver_{loop_, clock_};
  testsupport::EventRecorder events_;
};

TEST_F(SdkWindowRealEngine, AClientUpdateServiceAnswering500EndsOnTheFailureText) {
  server().SetRoute(kClientUpdatePath, Route{.body = R"({"code":1})", .status = 500});
  auto window = std::make_shared<SdkWindow>();
  window->SetIpcTarget(window);
  const auto engine = std::make_shared<Install>(std::weak_ptr<IInstallNotify>(window));
  window->SetEngine(engine);
  backend_.Script([&] {
    ASSERT_TRUE(driver_.Click(*window, "authorize_option"));
    ASSERT_TRUE(driver_.Click(*window, "confirm_btn"));
  });
  // Once the run has failed, its last status is on its way to the window: the step lets the loop
  // take it, then closes the window.
  backend_.Script([&] {
    ASSERT_TRUE(engine->WaitFinished(std::chrono::minutes(2)));
    auto* label = window->FindControl<dui::Label>("installing_precent_label");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (label->text_colour() != 0xffff0055u && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      driver_.RunUntilIdle();
    }
    EXPECT_EQ(label->text(), "安装失败，请重新尝试下载");
    EXPECT_EQ(label->text_colour(), 0xffff0055u);
    EXPECT_TRUE(driver_.Click(*window, "close_btn")) << "the close button is back";
  });
  backend_.Script([&] {
    dui::Window* box = loop_.FindWindowByClass("zerivivo_install_messagebox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(driver_.Click(*box, "confirm_btn"));
  });
  window->Exec();

  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(GlobalConfig::Instance().error_code, 1);
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 2) << "libcurl and WinHTTP";
  const auto errors = events_.Of("dt_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].params.at("page_id"), "popup_sdk_install");
  EXPECT_EQ(errors[0].params.at("error_code"), "1");
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

}  // namespace
}  // namespace installtest
