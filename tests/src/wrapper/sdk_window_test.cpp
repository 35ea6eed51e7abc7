// The SDK-mode window on the headless backend, driven as a user would: the start card with the
// app's name and icon from the app-detail service, the consent and the confirm; the progress
// texts and bar of the engine's stages and of the store's app states at both progress scales;
// the client already installed with the store started each launch way; the end of the install
// at both install priorities, and the store's "DravoApp" end; the store watch's finding of a
// store gone without a final state; cancel and close; and statuses, app states and a feedback
// answer that come after the window has closed.
#include "src/wrapper/sdk_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/feedback_group.h"
#include "src/wrapper/app_detail.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::DuiDriver;

constexpr char kSdkClass[] = "zerivivo_install_sdk";
const std::vector<std::string> kUiEvents = {"dt_imp", "dt_imp_end", "dt_clck", "dt_error"};
const std::string kFailure = "安装失败，请重新尝试下载";

std::string Downloading(const std::string& percent, const std::string& name) {
  return percent + "% 正在下载" + name + "，请稍后...";
}
std::string Installing(const std::string& name) { return "正在安装" + name + "，请稍后..."; }

InstallStatus InstallingStatus(std::optional<ComponentType> type, std::optional<double> percent) {
  InstallStatus status = Stage(kInstalling);
  status.type = type;
  status.percent = percent;
  return status;
}

InstallerAppInstallState App(const std::string& app_id, const std::string& state, const std::string& progress = "",
                             bool engine = false, int app_type = 0, const std::string& engine_name = "") {
  return {app_id, state, progress, engine, app_type, engine_name};
}

class SdkWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 1;
    config.app_type = 0;
    config.app_pullup_type = 0;
    config.client_pseudo_protocol = std::string();
    ResetClientInstalledForTesting();
  }

  // The configured app and the service's entry for it.
  // The icon's URL is the service's own path "/icons/missing.png" (404) unless given.
  void ConfigureApp(const std::string& app_id, const std::string& app_name = "Pavoli游戏",
                    std::optional<std::string> icon = std::nullopt) {
    GlobalConfig::Instance().app_id = app_id;
    const std::string url = icon.value_or(gateway_.Url("/icons/missing.png"));
    const json entry = {{"pkg_name", app_id}, {"app_name", app_name}, {"icon", url}, {"downloader_icon", url}};
    gateway_.SetRoute(kAppDetailPath, testsupport::Route{.body = json{{"data", {{"apps", {{app_id, entry}}}}}}.dump()});
  }
  int64_t AppDetailRequests() const {
    int64_t count = 0;
    for (const auto& request : gateway_.Recorded()) count += request.path == kAppDetailPath ? 1 : 0;
    return count;
  }

  void AsSdkUser(std::function<void(SdkWindow& window)> step) { AsUserOf<SdkWindow>(kSdkClass, std::move(step)); }
  void TellApp(SdkWindow& window, const InstallerAppInstallState& state) {
    window.OnAppStatus(state);
    driver_.RunUntilIdle();
  }
  int Bar(SdkWindow& window) { return window.FindControl<dui::Progress>("installing_progress")->value(); }
  // Ticks the consent and confirms.
  void Confirm(SdkWindow& window) {
    ASSERT_TRUE(driver_.Click(window, "authorize_option"));
    ASSERT_TRUE(driver_.Click(window, "confirm_btn"));
  }
};

class SdkWindowStart : public SdkWindowTest {};

// The start card names the app and the engine's provider; the consent gates the confirm, which
// leads to the installing card; the service's name becomes the display name of the boxes.
TEST_F(SdkWindowStart, TextsConsentAndConfirm) {
  GlobalConfig::Instance().display_name = std::string("Pavoli");
  ConfigureApp("com.pavoli.start", "Pavoli游戏");
  const auto window = MakeWindow<SdkWindow>();
  EXPECT_EQ(GlobalConfig::Instance().display_name, "Pavoli游戏");
  EXPECT_EQ(AppDetailRequests(), 1);
  AsSdkUser([&](SdkWindow& w) {
    const dui::HeadlessBackend::Window& native = DuiDriver::Native(w);
    EXPECT_EQ(native.class_name(), "zerivivo_install_sdk");
    EXPECT_EQ(native.caption(), "Pavoli") << "the window keeps the name it was made with";
    EXPECT_TRUE(native.has_icon());
    EXPECT_GE(native.raised(), 1);
    EXPECT_EQ(native.size(), (dui::Size{606, 412}));
    EXPECT_EQ(native.position(), (dui::Point{(1920 - 606) / 2, (1080 - 412) / 2}));
    EXPECT_EQ(w.CurrentCard().card_id, "install_start_card");
    EXPECT_EQ(driver_.Text(w, "title_label"), "是否安装【Pavoli】");
    EXPECT_EQ(driver_.Text(w, "content_label"), "电脑上运行【Pavoli】需由BriselPavoli提供移动应用引擎服务");
    EXPECT_EQ(driver_.Text(w, "app_name_label"), "Pavoli");
    EXPECT_EQ(w.FindControlByName("app_label")->bk_image().path, "img/sdk_zuq.png") << "the icon was not served";
    EXPECT_TRUE(driver_.Visible(w, "install_start_card"));
    EXPECT_FALSE(driver_.Visible(w, "installing_card"));
    EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 8);
    DuiDriver::ExpectTextsFit(w);
    EXPECT_TRUE(driver_.WritePng(w, "zerivivo_install_sdk_start.png"));

    auto& confirm = *w.FindControl<dui::Button>("confirm_btn");
    EXPECT_FALSE(driver_.Click(w, "confirm_btn")) << "disabled until the consent is given";
    for (bool ticked : {true, false, true}) {
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      EXPECT_EQ(confirm.enabled(), ticked);
      EXPECT_EQ(confirm.normal_image().path, ticked ? "img/sdk_confirm_btn_normal.png" : "img/sdk_confirm_btn_disable.png");
      EXPECT_EQ(confirm.hot_image().path, ticked ? "img/sdk_confirm_btn_hover.png" : "img/sdk_confirm_btn_disable.png");
      EXPECT_EQ(confirm.pushed_image().path, ticked ? "img/sdk_confirm_btn_hover.png" : "img/sdk_confirm_btn_disable.png");
      EXPECT_EQ(confirm.text_colour(), ticked ? 0xffffffffu : 0xffa9a9a9u);
    }
    EXPECT_TRUE(driver_.WritePng(w, "zerivivo_install_sdk_start_ticked.png"));
    ASSERT_TRUE(driver_.Click(w, "confirm_btn"));
    EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
    EXPECT_EQ(driver_.Text(w, "title_label"), "【Pavoli】安装中");
    EXPECT_EQ(driver_.Text(w, "content_label"), "移动应用引擎服务由BriselPavoli提供");
    EXPECT_EQ(driver_.Text(w, "installing_precent_label"), "0.00% 正在安装，请稍后...");
    EXPECT_FALSE(driver_.Visible(w, "install_start_card"));
    EXPECT_TRUE(driver_.Visible(w, "installing_card"));
    Tell(w, Progress(42.5));
    EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 6);
    DuiDriver::ExpectTextsFit(w);
    EXPECT_TRUE(driver_.WritePng(w, "zerivivo_install_sdk_installing.png"));
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    EXPECT_EQ(box.caption(), "Pavoli游戏") << "the boxes take the service's name";
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());

  std::vector<SentEvent> expected;
  for (const char* element : {"confirm_btn", "cancel_btn", "authorize_option", "terms_label"}) {
    SentEvent event{"dt_imp", "install_start_card", element, "0", {}};
    if (std::string(element) == "authorize_option") event.keys = {{"setup", "disable"}};
    expected.push_back(event);
  }
  for (const char* setup : {"enable", "disable", "enable"}) {
    expected.push_back({"dt_clck", "install_start_card", "authorize_option", std::nullopt, {{"setup", setup}}});
  }
  expected.push_back({"dt_clck", "install_start_card", "confirm_btn", "0", {}});
  for (const char* element : {"confirm_btn", "cancel_btn", "authorize_option", "terms_label"}) {
    SentEvent event{"dt_imp_end", "install_start_card", element, "0", {}};
    if (std::string(element) == "authorize_option") event.keys = {{"setup", "enable"}};
    expected.push_back(event);
  }
  expected.push_back({"dt_imp", "installing_card", "none_element", std::nullopt, {}});
  const std::vector<SentEvent> sent = Sent(kUiEvents);
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<SentEvent>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

// The service's name becomes the display name without control characters and cut to 64
// characters; an SDK product's package name asks nothing.
TEST_F(SdkWindowStart, DisplayNameFromTheService) {
  // 300 characters, every fifth a control character.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += i % 10 == 0 ? "\t" : i % 10 == 5 ? "\x7f" : "名";
  std::string clean;
  for (int i = 0; i < 64; ++i) clean += "名";
  struct Row {
    std::string app_id;
    std::string service_name;
    std::string display_name;  // afterwards
    int64_t requests;
  };
  const std::vector<Row> rows = {
      {"com.pavoli.long", long_name, clean, 1},
      {"com.pavoli.controls", "\n\r\x01", "Pavoli", 1},
      {"com.ziravizi.install.sdk", "Ignored", "Pavoli", 0},
      {"", "Ignored", "Pavoli", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.app_id);
    GlobalConfig::Instance().display_name = std::string("Pavoli");
    ConfigureApp(row.app_id, row.service_name);
    const int64_t before = AppDetailRequests();
    const auto window = MakeWindow<SdkWindow>();
    EXPECT_EQ(GlobalConfig::Instance().display_name, row.display_name);
    EXPECT_EQ(AppDetailRequests() - before, row.requests);
    EXPECT_TRUE(window->icon_path().empty());
    // Without a display the window is not made, which ends its feedback thread's wait.
    std::thread([&] { window->Exec(); }).join();
    GlobalConfig::Instance().error_code = 0;
  }
  // The boxes' titles carry the clean name.
  GlobalConfig::Instance().display_name = std::string();
  ConfigureApp("com.pavoli.box", long_name);
  const auto window = MakeWindow<SdkWindow>();
  AsSdkUser([&](SdkWindow& w) {
    EXPECT_EQ(driver_.Text(w, "app_name_label"), "BriselPavoli");
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    EXPECT_EQ(box.caption(), clean);
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
}

// The service's icon, downloaded into the install-resources folder as "<app id>.png", replaces
// the layout's picture when it is an https picture of PNG or JPEG that decodes; anything else
// leaves the layout's picture and no file. An app id that cannot name a file asks nothing.
TEST_F(SdkWindowStart, TheAppIconOrTheLayoutsPicture) {
  gateway_.SetRoute("/icons/good.png", testsupport::Route{.body = testsupport::MakePng(104, 104)});
  gateway_.SetRoute("/icons/good.jpg", testsupport::Route{.body = testsupport::MakeJpeg(104, 104)});
  gateway_.SetRoute("/icons/huge.png", testsupport::Route{.body = testsupport::PngHeader(100000, 100000)});
  gateway_.SetRoute("/icons/text.png", testsupport::Route{.body = "<html>no picture</html>"});
  const std::string http_url = "http://127.0.0.1:" + std::to_string(gateway_.Port()) + "/icons/good.png";
  struct Row {
    std::string app_id;
    std::optional<std::string> icon;  // none: a 404
    bool shown;
  };
  const std::vector<Row> rows = {
      {"com.icon.png", gateway_.Url("/icons/good.png"), true},
      {"com.icon.jpeg", gateway_.Url("/icons/good.jpg"), true},
      {"com.icon.http", http_url, false},
      {"com.icon.huge", gateway_.Url("/icons/huge.png"), false},
      {"com.icon.text", gateway_.Url("/icons/text.png"), false},
      {"com.icon.missing", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.app_id);
    ConfigureApp(row.app_id, "Pavoli游戏", row.icon);
    const fs::path icon = ClientPaths::GetTempDir(2) / (row.app_id + ".png");
    const auto window = MakeWindow<SdkWindow>();
    EXPECT_EQ(window->icon_path(), row.shown ? icon : fs::path());
    EXPECT_EQ(fs::exists(icon), row.shown);
    AsSdkUser([&](SdkWindow& w) {
      EXPECT_EQ(w.FindControlByName("app_label")->bk_image().path, row.shown ? icon.string() : "img/sdk_zuq.png");
      EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 8);
      if (row.app_id == "com.icon.png") {
        EXPECT_TRUE(driver_.WritePng(w, "zerivivo_install_sdk_app_icon.png"));
      }
      ASSERT_TRUE(driver_.Click(w, "cancel_btn"));
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
  }

  testsupport::LogCapture log("sdk_bad_app_id");
  const int64_t before = AppDetailRequests();
  ConfigureApp("../com.icon", "Pavoli游戏", gateway_.Url("/icons/good.png"));
  const auto window = MakeWindow<SdkWindow>();
  EXPECT_EQ(AppDetailRequests(), before);
  EXPECT_TRUE(window->icon_path().empty());
  std::thread([&] { window->Exec(); }).join();
  GlobalConfig::Instance().error_code = 0;
  EXPECT_EQ(Count(log.Text(), "app id not usable, no app detail: ../com.icon"), 1u);
}

class SdkWindowStatus : public SdkWindowTest {};

// The percent text and the bar through the engine's stages and the store's app states, with the
// engine's share 0.6 (install priority 1, no client) and 1.0.
TEST_F(SdkWindowStatus, TextAndBarByStageAndAppState) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const std::string app = "com.pavoli.status";
  struct Row {
    std::variant<InstallStatus, InstallerAppInstallState> tell;
    std::string text;
    int bar;
    bool red = false;
  };
  struct Run {
    const char* label;
    int priority;
    std::vector<Row> rows;
    bool closed;  // at the end of the rows
    size_t errors;
  };
  const std::vector<Run> runs = {
      {"engine share 0.6",
       1,
       {{Progress(50), Downloading("30.00", "Pavoli组件"), 30},
        {InstallingStatus(kComponentVirtualisation, 100), Installing("虚拟化组件"), 30},
        // The end of the engine's install starts the store: its states count from now on.
        {Stage(kFinish), Installing("虚拟化组件"), 30},
        {App(app, "app_downloading", "0.5"), Downloading("80.00", "Pavoli"), 80},
        {App(app, "app_downloading", "abc"), Downloading("80.00", "Pavoli"), 80},
        {App(app, "app_downloading", "nan"), Downloading("80.00", "Pavoli"), 80},
        {App(app, "app_downloading", "inf"), Downloading("80.00", "Pavoli"), 80},
        {App(app, "app_downloading", "1.5"), Downloading("100.00", "Pavoli"), 100},
        {App(app, "app_downloading", "-1"), Downloading("60.00", "Pavoli"), 60},
        {App("com.other.app", "app_downloading", "0.9"), Downloading("60.00", "Pavoli"), 60},
        {App(app + ".x", "app_install_complete"), Downloading("60.00", "Pavoli"), 60},
        {App(app, "app_downloading", "0.25", true, 3), Downloading("70.00", "Lisko小程序组件"), 70},
        {App(app, "app_installing", "", true, 1), Installing("虚拟化组件"), 100},
        {App(app, "app_install_start"), Installing("Pavoli"), 100},
        {App(app, "app_download_complete", "", false, 0, "DravoApp"), Installing("Pavoli"), 100},
        {App(app, "app_download_error"), kFailure, 100, true},
        {App(app, "app_install_complete"), kFailure, 100, true}},
       true,
       0},
      {"engine share 0.6, stage 6 alone",
       1,
       {{InstallingStatus(kComponentAndroidImage, 50), Installing("Android子系统"), 30},
        {InstallingStatus(std::nullopt, kNan), Installing("Pavoli组件"), 0},
        {Stage(kError), kFailure, 0, true}},
       false,
       1},
      {"engine share 1.0",
       0,
       {{Progress(50), Downloading("50.00", "Pavoli组件"), 50},
        {Progress(kNan, kComponentCloudGame), Downloading("0.00", "云游戏组件"), 0},
        {Progress(250, kComponentMessengerMiniProgram), Downloading("100.00", "XK小程序组件"), 100},
        {InstallingStatus(kComponentProduct, 10), Installing("Pavoli组件"), 100},
        // No store started yet: its state is dropped.
        {App(app, "app_downloading", "0.5"), Installing("Pavoli组件"), 100},
        {Stage(kRemoved), kFailure, 100, true}},
       false,
       1},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    events_.Clear();
    GlobalConfig::Instance().install_priority = run.priority;
    GlobalConfig::Instance().display_name = std::string("Pavoli");
    ConfigureApp(app);
    const auto window = MakeWindow<SdkWindow>();
    AsSdkUser([&](SdkWindow& w) {
      Confirm(w);
      for (const Row& row : run.rows) {
        if (const auto* status = std::get_if<InstallStatus>(&row.tell)) {
          SCOPED_TRACE("stage " + std::to_string(status->stage));
          Tell(w, *status);
        } else {
          const auto& state = std::get<InstallerAppInstallState>(row.tell);
          SCOPED_TRACE(state.app_id + " " + state.state + " " + state.progress);
          TellApp(w, state);
        }
        if (!w.IsAlive()) break;
        auto* label = w.FindControl<dui::Label>("installing_precent_label");
        EXPECT_EQ(label->text(), row.text);
        EXPECT_EQ(label->text_colour() == 0xffff0055u, row.red);
        EXPECT_EQ(Bar(w), row.bar);
      }
      if (!run.closed) {
        EXPECT_TRUE(w.IsAlive());
        EXPECT_TRUE(driver_.Visible(w, "close_btn"));
        ASSERT_TRUE(driver_.Click(w, "close_btn"));
      }
    });
    if (!run.closed) AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(Sent({"dt_error"}).size(), run.errors);
  }
}

// The end of the engine's install: the mark set, the store started (it is not installed here:
// its start fails and is logged), the shortcuts; with install priority 0 the window closes, with
// 1 it stays for the app's states.
TEST_F(SdkWindowStatus, TheEndOfTheInstallByPriority) {
  const std::string app = "com.pavoli.end";
  for (int priority : {0, 1}) {
    SCOPED_TRACE("priority " + std::to_string(priority));
    const bool stays = priority == 1;
    testsupport::LogCapture log("end-" + std::to_string(priority));
    utils::RegDeleteTree(HKEY_CURRENT_USER, ClientPaths::Instance().client_key());
    events_.Clear();
    GlobalConfig::Instance().install_priority = priority;
    ConfigureApp(app);
    const auto window = MakeWindow<SdkWindow>();
    AsSdkUser([&](SdkWindow& w) {
      Confirm(w);
      Tell(w, Stage(kBeginInstall));
      EXPECT_FALSE(driver_.Visible(w, "close_btn")) << "no close while installing";
      Tell(w, Stage(kFinish));
      EXPECT_TRUE(driver_.Visible(w, "close_btn"));
      EXPECT_TRUE(utils::RegistryMark(utils::kSdkInstallMark).IsSet());
      EXPECT_EQ(w.IsAlive(), stays);
      EXPECT_EQ(w.watching_store(), stays);
      if (!stays) return;
      EXPECT_EQ(DuiDriver::Native(w).state(), dui::ShowState::kNormal);
      TellApp(w, App(app, "app_install_complete"));
      EXPECT_FALSE(w.IsAlive()) << "the app's install completes the window";
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(Count(log.Text(), "start store fail"), 1u);
    const std::vector<SentEvent> sent = Sent({"dt_imp_end"});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (SentEvent{"dt_imp_end", "installing_card", "none_element", std::nullopt,
                                      {{"error_code", "0"}, {"duration_time", "0"}}}));
  }
}

class SdkWindowClose : public SdkWindowTest {};

// Cancel closes at once, without the quit box; the close button asks first, and "取消" keeps the
// window.
TEST_F(SdkWindowClose, CancelWithoutQuitBoxCloseWithIt) {
  ConfigureApp("com.pavoli.close");
  const auto window = MakeWindow<SdkWindow>();
  AsSdkUser([&](SdkWindow& w) { ASSERT_TRUE(driver_.Click(w, "close_btn")); });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "cancel_btn")); });
  AsSdkUser([&](SdkWindow& w) {
    EXPECT_TRUE(w.IsAlive()) << "kept";
    EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
    events_.Clear();
    ASSERT_TRUE(driver_.Click(w, "cancel_btn"));
    EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr) << "no quit box";
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(Sent(kUiEvents).front(), (SentEvent{"dt_clck", "install_start_card", "cancel_btn", std::nullopt, {}}));
}

// The client as an earlier install left it, with the recorder as the store.
class SdkWindowInstalledClient : public SdkWindowTest {
 protected:
  void SetUp() override {
    SdkWindowTest::SetUp();
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                      utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
    product_ = utils::WideToUtf8(paths.GetComponentDir(1));
    fs::create_directories(product_);
    fs::copy_file(testsupport::RecorderProgram(), product_ / "DuroviraZuraz.exe", fs::copy_options::overwrite_existing);
    testsupport::WriteFile(product_ / "Zerivivo.exe", "client");
    ResetClientInstalledForTesting();
    GlobalConfig::Instance().pullup_type = 1;
  }
  void TearDown() override {
    utils::RegDeleteTree(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key());
    ResetClientInstalledForTesting();
    SdkWindowTest::TearDown();
  }

  // The store runs recorded so far, once there are `count` (or a minute has passed).
  std::vector<testsupport::RecorderRun> StoreRuns(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::vector<testsupport::RecorderRun> runs = testsupport::ReadRecorderRuns(runs_);
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs = testsupport::ReadRecorderRuns(runs_);
    }
    return runs;
  }

  fs::path product_;
  fs::path runs_ = testsupport::MakeTestDir("store") / "runs.jsonl";
  testsupport::ScopedVariable record_{"ZV_RECORDER_OUT", runs_.string()};
};

// The window starts on the installing card at once, runs no install and starts the store the
// way the configuration asks.
TEST_F(SdkWindowInstalledClient, InstallingCardAtOnceAndTheStoreStartedEachWay) {
  struct Row {
    const char* label;
    std::string app_id;
    std::string pseudo_protocol;
    std::string command;  // the store's "--pseudo-protocol" value begins with it
  };
  const std::vector<Row> rows = {
      {"pseudo-protocol", "com.pavoli.way1", "zerivivo://app/open?pkg=x", "zerivivo://app/open?pkg=x"},
      {"app pull-up", "com.pavoli.way2", "", "zerivivo://app/callAppAutoAdaptiveEnv?"},
      {"window active", "com.ziravizi.install.way3", "", "zerivivo://client/windowActive?"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    events_.Clear();
    GlobalConfig::Instance().display_name = std::string();
    GlobalConfig::Instance().client_pseudo_protocol = row.pseudo_protocol;
    ConfigureApp(row.app_id);
    const auto window = MakeWindow<SdkWindow>();
    const auto engine = AttachEngine(window, 1);
    AsSdkUser([&](SdkWindow& w) {
      EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
      EXPECT_TRUE(driver_.Visible(w, "installing_card"));
      EXPECT_FALSE(driver_.Visible(w, "install_start_card"));
      // The engine's share is 1.0: the app's download shows the whole bar at once.
      TellApp(w, App(row.app_id, "app_downloading", "0.5"));
      EXPECT_EQ(driver_.Text(w, "installing_precent_label"), Downloading("100.00", "BriselPavoli"));
      EXPECT_EQ(Bar(w), 100);
      TellApp(w, App(row.app_id, "app_install_complete"));
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(engine->stage(), kPhaseNone) << "no install";
    const std::vector<testsupport::RecorderRun> runs = StoreRuns(i + 1);
    ASSERT_EQ(runs.size(), i + 1);
    const std::vector<std::string>& argv = runs[i].argv;
    EXPECT_EQ(argv.at(0), (product_ / "DuroviraZuraz.exe").string());
    const auto option = std::find(argv.begin(), argv.end(), "--pseudo-protocol");
    ASSERT_NE(option, argv.end());
    ASSERT_NE(option + 1, argv.end());
    EXPECT_TRUE((option + 1)->starts_with(row.command)) << *(option + 1);
    const std::vector<SentEvent> sent = Sent(kUiEvents);
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(sent[0], (SentEvent{"dt_imp", "install_start_card", "confirm_btn", "1", {}}));
    EXPECT_EQ(sent[4], (SentEvent{"dt_clck", "install_start_card", "confirm_btn", "1", {}}));
  }
}

// The store's "DravoApp" completion of the download takes the end of an install without a store
// start (the store here cannot start: each start fails and is logged): the mark, the bar at its
// end, the shortcuts; with install priority 0 the window closes, with 1 it stays for the app's
// install.
TEST_F(SdkWindowInstalledClient, TheDravoAppDownloadCompletionEndsWithoutAStoreStart) {
  testsupport::WriteFile(product_ / "DuroviraZuraz.exe", "not a program");
  const std::string app = "com.pavoli.dravo";
  const utils::RegistryMark mark(utils::kSdkInstallMark);
  for (int priority : {0, 1}) {
    SCOPED_TRACE("priority " + std::to_string(priority));
    const bool stays = priority == 1;
    testsupport::LogCapture log("dravo-" + std::to_string(priority));
    utils::RegDeleteTree(HKEY_CURRENT_USER, ClientPaths::Instance().client_key());
    GlobalConfig::Instance().install_priority = priority;
    ConfigureApp(app);
    const auto window = MakeWindow<SdkWindow>();
    AsSdkUser([&](SdkWindow& w) {
      EXPECT_FALSE(mark.IsSet());
      TellApp(w, App(app, "app_download_complete", "", false, 0, "DravoApp"));
      EXPECT_TRUE(mark.IsSet());
      EXPECT_EQ(Bar(w), 100);
      EXPECT_EQ(w.IsAlive(), stays);
      if (!stays) return;
      TellApp(w, App(app, "app_install_complete"));
      EXPECT_FALSE(w.IsAlive()) << "the app's install completes the window";
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(Count(log.Text(), "start store fail"), 1u) << "only the start with the window";
  }
}

// The store started for the app, a recorder copy that runs until the test lets it end, with the
// client installed or (the in-progress mark standing) the engine's install first.
class SdkWindowStoreWatch : public SdkWindowInstalledClient {
 protected:
  void TearDown() override {
    ASSERT_TRUE(ClientPaths::Instance().RemoveInProgressMark());
    SdkWindowInstalledClient::TearDown();
  }
  testsupport::ScopedVariable hold_store_{"ZV_RECORDER_HOLD", "1"};
};

// While the store runs, the watch's looks change nothing; a store that goes away without a final
// state ends the wait at the next look with the failure text, and the window stays until the
// user closes it. Both ways into the wait: the client installed, and the end of the engine's
// install with install priority 1.
TEST_F(SdkWindowStoreWatch, AStoreGoneWithoutAFinalStateShowsTheFailureAtTheNextLook) {
  const std::string app = "com.pavoli.watch";
  struct Row {
    const char* label;
    bool installed;
    std::string waiting;  // the text while the store runs
    int bar;
  };
  const Row rows[] = {
      {"client installed", true, "0.00% 正在安装，请稍后...", 0},
      {"after the engine's install", false, Installing("Pavoli组件"), 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HeldStdin held;
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(row.installed ? paths.RemoveInProgressMark() : paths.WriteInProgressMark());
    ResetClientInstalledForTesting();
    GlobalConfig::Instance().install_priority = 1;
    ConfigureApp(app);
    const auto window = MakeWindow<SdkWindow>();
    const size_t looks = gate_->answers().size();
    AsSdkUser([&](SdkWindow& w) {
      if (!row.installed) {
        Confirm(w);
        Tell(w, InstallingStatus(kComponentProduct, 100));
        Tell(w, Stage(kFinish));
      }
      EXPECT_TRUE(w.watching_store());
      EXPECT_EQ(gate_->Look().size(), looks + 1);
      EXPECT_TRUE(gate_->answers().back()) << "the store runs";
      driver_.RunUntilIdle();
      EXPECT_EQ(driver_.Text(w, "installing_precent_label"), row.waiting);
      EndHeldStores(held);
      EXPECT_FALSE(gate_->Look().back()) << "the store has gone";
      // The watch hands its finding over once the look has answered.
      auto* label = w.FindControl<dui::Label>("installing_precent_label");
      EXPECT_TRUE(LoopUntil([&] { return label->text() == kFailure; })) << label->text();
      EXPECT_EQ(label->text_colour(), 0xffff0055u);
      EXPECT_EQ(Bar(w), row.bar);
      EXPECT_TRUE(w.IsAlive());
      ASSERT_TRUE(driver_.Click(w, "close_btn"));
    });
    AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
  }
}

class SdkWindowAfterClose : public SdkWindowTest {};

// Once the window begins to close, the store's states change nothing, while the run's end is
// still reported; after it has closed, statuses of a run left running, the store's states and
// the feedback answer reach nothing and are freed (ASan watches).
TEST_F(SdkWindowAfterClose, LateStatusesStatesAndFeedbackTouchNothing) {
  std::latch closed(1);
  // The feedback answer is held until the window has closed (also when the test fails first).
  std::shared_ptr<void> release(nullptr, [&](void*) { closed.count_down(); });
  gateway_.SetRoute(kGroupCfgPath, testsupport::Route{.respond = [&](const testsupport::RecordedRequest&) {
                                                        closed.wait();
                                                        return testsupport::Route{.body = "{}"};
                                                      }});
  const std::string app = "com.pavoli.late";
  ConfigureApp(app);
  const auto window = MakeWindow<SdkWindow>();
  AsSdkUser([&](SdkWindow& w) {
    Confirm(w);
    Tell(w, Progress(20));
    // Queued ahead of the close that Exit posts (as a stop control from the bus would).
    w.OnAppStatus(App(app, "app_downloading", "0.9"));
    w.OnInstallStatus(Stage(kRemoved));
    w.OnAppStatus(App(app, "app_install_complete"));
    w.Exit();
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(window->FindControl<dui::Label>("installing_precent_label")->text(), kFailure);
  EXPECT_EQ(window->FindControl<dui::Progress>("installing_progress")->value(), 20);
  const auto installing_hidden = [&] {
    size_t count = 0;
    for (const SentEvent& event : Sent({"dt_imp_end"})) count += event.card_id == "installing_card" ? 1 : 0;
    return count;
  };
  EXPECT_EQ(Sent({"dt_error"}).size(), 1u);
  EXPECT_EQ(installing_hidden(), 1u) << "the card hidden once";

  for (int i = 0; i < 3; ++i) {
    window->OnInstallStatus(Progress(50));
    window->OnInstallStatus(Stage(kError));
    window->OnAppStatus(App(app, "app_install_complete"));
  }
  release.reset();
  EXPECT_TRUE(window->WaitFeedbackThread(kBound));
  driver_.RunUntilIdle();
  EXPECT_EQ(window->FindControl<dui::Progress>("installing_progress")->value(), 20);
  EXPECT_EQ(Sent({"dt_error"}).size(), 1u);
  EXPECT_EQ(installing_hidden(), 1u);
}

class SdkWindowNoDisplay : public SdkWindowTest {};

// A thread without a message loop, as the entry thread is when no display could be opened.
TEST_F(SdkWindowNoDisplay, NoInstallStartsAndTheCodeIs64) {
  testsupport::LogCapture log("sdk_no_display");
  for (int mode : {0, 1}) {
    GlobalConfig::Instance().install_mode = mode;
    const auto window = MakeWindow<SdkWindow>();
    const auto engine = AttachEngine(window, 1);
    std::thread([&] { window->Exec(); }).join();
    EXPECT_EQ(GlobalConfig::Instance().error_code, 64);
    EXPECT_EQ(engine->stage(), kPhaseNone) << "no install in mode " << mode;
  }
  EXPECT_TRUE(Sent(kUiEvents).empty());
  EXPECT_EQ(Count(log.Text(), "no display, window not shown: zerivivo_install_sdk"), 2u);
}

}  // namespace
}  // namespace windowtest
