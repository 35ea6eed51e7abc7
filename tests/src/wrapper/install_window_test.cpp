// The normal install window on the headless backend, driven as a user would: the card walk with
// its sizes, pictures and reports, install mode 1, the progress and failure texts, the carousel,
// the feedback group, the client already installed and the missing display; and a render of
// each card for a person to look at.
#include "src/wrapper/install_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/edit.h"
#include "platform/dui/label.h"
#include "platform/dui/option.h"
#include "platform/dui/progress.h"
#include "platform/fs/locations.h"
#include "src/global_config/global_config.h"
#include "src/tool/store_programs.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/files.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using testsupport::DuiDriver;

// The four event codes these tests compare; each use passes this list to Sent, so events with any
// other code stay out of the comparisons.
const std::vector<std::string> kUiEvents = {"dt_imp", "dt_imp_end", "dt_clck", "dt_error"};
// The red failure text that the failure test expects for request failures, download failures and
// unusable update answers.
const std::string kNetworkFailure = "网络下载失败，请检查网络后重新安装";
// The failure text for every other code in the failure table, such as a failed setup or a stop by
// the user.
const std::string kGenericFailure = "安装失败，请重试";

// Returns the path of the named control's background picture. The tests read it on main_card,
// which shows the start or custom background, and on display_card, which shows the carousel page.
std::string BkImage(dui::Window& window, std::string_view name) { return window.FindControlByName(name)->bk_image().path; }

dui::Button& ButtonOf(dui::Window& window, std::string_view name) { return *window.FindControl<dui::Button>(name); }

// The events of one card's element list, in order.
std::vector<SentEvent> CardList(const std::string& code, const std::string& card,
                                const std::vector<std::pair<std::string, std::optional<std::string>>>& elements,
                                const std::map<std::string, EventReporter::Params>& keys = {}) {
  // Builds one expected event per element, in the given order. Each carries the card's code, card
  // id and legacy value, and takes keys only from elements found in the map; the others keep empty
  // keys.
  std::vector<SentEvent> list;
  for (const auto& [element, legacy] : elements) {
    SentEvent event{code, card, element, legacy, {}};
    if (auto found = keys.find(element); found != keys.end()) event.keys = found->second;
    list.push_back(event);
  }
  return list;
}

// The six events of the start card. legacy is "0" when the user walks the window and "1" in
// install mode 1. Only authorize_option carries a key, setup, set to the consent state at that
// moment: "disable" before the tick, "enable" after it.
std::vector<SentEvent> StartCard(const std::string& code, const std::string& legacy, const std::string& consent) {
  return CardList(code, "install_start_card",
                  {{"close_btn", legacy}, {"mini_btn", legacy}, {"install_btn", legacy}, {"authorize_option", legacy},
                   {"terms_label", legacy}, {"expand_btn", legacy}},
                  {{"authorize_option", {{"setup", consent}}}});
}

// The custom card's four options are reported with no legacy value. Their setup keys fix the
// expected defaults: no start menu link, no desktop link, auto start on.
std::vector<SentEvent> CustomCard(const std::string& code) {
  return CardList(code, "custom_install_card",
                  {{"browse_btn", std::nullopt}, {"start_menu_option", std::nullopt},
                   {"desktop_link_option", std::nullopt}, {"auto_start_option", std::nullopt}},
                  {{"start_menu_option", {{"setup", "disable"}}},
                   {"desktop_link_option", {{"setup", "disable"}}},
                   {"auto_start_option", {{"setup", "enable"}}}});
}

// The installing card's elements carry no keys when it is shown. When it is hidden, each carries
// error_code 0 and a duration of 0; WithoutDuration brings the sent events to the same zero.
std::vector<SentEvent> InstallingCard(const std::string& code) {
  EventReporter::Params end;
  if (code == "dt_imp_end") end = {{"error_code", "0"}, {"duration_time", "0"}};
  return CardList(code, "installing_card",
                  {{"close_btn", "0"}, {"mini_btn", "0"}, {"feedback_icon", std::nullopt},
                   {"feedback_label", std::nullopt}},
                  {{"close_btn", end}, {"mini_btn", end}, {"feedback_icon", end}, {"feedback_label", end}});
}

// The completion card's three elements, all with legacy "1" and no keys.
std::vector<SentEvent> CompleteCard(const std::string& code) {
  return CardList(code, "install_complete_card", {{"close_btn", "1"}, {"mini_btn", "1"}, {"complete_btn", "1"}});
}

// Counts occurrences of part in text. The search restarts one character after each hit, so
// overlapping hits count: Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void Append(std::vector<SentEvent>& to, const std::vector<SentEvent>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The sent events with the run's duration (which the engine's clock decides) shown as 0.
std::vector<SentEvent> WithoutDuration(std::vector<SentEvent> sent) {
  // Takes the events by value and writes "0" over every duration_time key it finds. Events without
  // that key pass through unchanged, so the expected lists can hold a fixed duration.
  for (SentEvent& event : sent) {
    if (auto duration = event.keys.find("duration_time"); duration != event.keys.end()) duration->second = "0";
  }
  return sent;
}

class InstallWindowCards : public WindowTest {};

// Walks the start card, then the custom card twice, then the installing card and the completion.
// At each step it checks the size, the pictures and the visible cards, and at the end it checks
// the full ordered event list.
TEST_F(InstallWindowCards, WalkFromStartThroughCustomToInstallingAndCompletion) {
  const auto window = MakeWindow();
  AttachEngine(window, 1);
  AsUser([&](InstallWindow& w) {
    const dui::HeadlessBackend::Window& native = DuiDriver::Native(w);
    EXPECT_EQ(native.class_name(), "zerivivo_install");
    EXPECT_EQ(native.caption(), "BriselPavoli");
    EXPECT_TRUE(native.has_icon());
    EXPECT_GE(native.raised(), 1) << "brought to the front";
    // Centred on the headless 1920x1080 screen: x = (1920 - 664) / 2 = 628, y = (1080 - 480) / 2 =
    // 300.
    EXPECT_EQ(native.position(), (dui::Point{(1920 - 664) / 2, (1080 - 480) / 2})) << "centred";
    EXPECT_EQ(w.CurrentCard().card_id, "install_start_card");
    EXPECT_FALSE(w.CurrentCard().legacy);

    // What one state of the start or custom card should look like: the window size, the main
    // background, the expand button's arrow and which of the two cards are visible.
    struct Look {
      dui::Size size;
      std::string background;
      std::string expand;  // the expand button's pictures: "down" or "up"
      bool start;
      bool custom;
    };
    // Checks one Look. The native window and the dui window must agree on the size, the expand
    // button's hover and pushed pictures are the same, and the installing cards stay hidden
    // throughout.
    const auto expect_look = [&](const Look& look) {
      EXPECT_EQ(native.size(), look.size);
      EXPECT_EQ(w.size(), look.size);
      EXPECT_EQ(BkImage(w, "main_card"), look.background);
      EXPECT_EQ(ButtonOf(w, "expand_btn").normal_image().path, "img/expand_" + look.expand + "_btn_normal.png");
      EXPECT_EQ(ButtonOf(w, "expand_btn").hot_image().path, "img/expand_" + look.expand + "_btn_hover.png");
      EXPECT_EQ(ButtonOf(w, "expand_btn").pushed_image().path, "img/expand_" + look.expand + "_btn_hover.png");
      EXPECT_EQ(driver_.Visible(w, "install_start_card"), look.start);
      EXPECT_EQ(driver_.Visible(w, "custom_install_card"), look.custom);
      EXPECT_TRUE(driver_.Visible(w, "main_display_card"));
      EXPECT_FALSE(driver_.Visible(w, "installing_card"));
      EXPECT_FALSE(driver_.Visible(w, "installing_display_card"));
      EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 10);
      DuiDriver::ExpectTextsFit(w);
    };
    expect_look({{664, 480}, "img/bkg_main.png", "down", true, false});
    EXPECT_FALSE(driver_.Visible(w, "title_tag_label"));
    EXPECT_FALSE(driver_.Visible(w, "main_logo_tag_label"));
    EXPECT_FALSE(driver_.Visible(w, "app_logo_card"));
    // The minimum button's left edge: 16 + 88 + 498 = 602.
    EXPECT_EQ(driver_.RectOf(w, "mini_btn").left, 16 + 88 + 498) << "the padding given at start-up";
    EXPECT_EQ(driver_.Text(w, "install_path_edit"), "/opt/Zerivivo");
    // Click returns false on a disabled control, so the install button refuses clicks before the
    // consent.
    EXPECT_FALSE(driver_.Click(w, "install_btn")) << "disabled until the consent is given";

    // The expand label opens the custom card just as the expand button does; the window grows by
    // 100 pixels in height, to 664x580.
    ASSERT_TRUE(driver_.Click(w, "expand_label"));
    expect_look({{664, 580}, "img/bkg_custom_install.png", "up", true, true});
    EXPECT_EQ(w.CurrentCard().card_id, "custom_install_card");
    ASSERT_TRUE(driver_.Click(w, "expand_btn"));
    expect_look({{664, 480}, "img/bkg_main.png", "down", true, false});
    EXPECT_EQ(w.CurrentCard().card_id, "install_start_card");
    ASSERT_TRUE(driver_.Click(w, "expand_btn"));
    EXPECT_EQ(w.CurrentCard().card_id, "custom_install_card");

    // Ticking the consent and installing from the custom card still reaches the installing card,
    // and the window goes back to 480 pixels high.
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
    EXPECT_FALSE(w.CurrentCard().legacy);
    EXPECT_EQ(w.size(), (dui::Size{664, 480}));
    EXPECT_EQ(BkImage(w, "main_card"), "img/bkg_main.png");
    // The carousel starts at page 0.
    EXPECT_EQ(BkImage(w, "display_card"), "img/carousel_0.png");
    for (const char* hidden : {"main_display_card", "install_start_card", "custom_install_card"}) {
      EXPECT_FALSE(driver_.Visible(w, hidden)) << hidden;
    }
    for (const char* shown : {"installing_display_card", "installing_card"}) EXPECT_TRUE(driver_.Visible(w, shown)) << shown;
    EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 10);
  });
  // Exec returns once the completion has closed the window.
  window->Exec();

  EXPECT_FALSE(window->IsAlive()) << "the completion closed the window";
  // Every step queued on the headless backend has been consumed.
  EXPECT_EQ(backend_.pending_steps(), 0u);
  EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);

  std::vector<SentEvent> expected = StartCard("dt_imp", "0", "disable");
  // Each expand click, whether it opens or closes the custom card, is reported on
  // install_start_card without a legacy value.
  expected.push_back({"dt_clck", "install_start_card", "expand_btn", std::nullopt, {}});
  Append(expected, CustomCard("dt_imp"));
  expected.push_back({"dt_clck", "install_start_card", "expand_btn", std::nullopt, {}});
  Append(expected, CustomCard("dt_imp_end"));
  expected.push_back({"dt_clck", "install_start_card", "expand_btn", std::nullopt, {}});
  Append(expected, CustomCard("dt_imp"));
  expected.push_back({"dt_clck", "install_start_card", "authorize_option", std::nullopt, {{"setup", "enable"}}});
  // The start card's hide events carry setup "enable" because the consent was ticked before the
  // install click.
  Append(expected, StartCard("dt_imp_end", "0", "enable"));
  Append(expected, CustomCard("dt_imp_end"));
  Append(expected, InstallingCard("dt_imp"));
  // The install button's click is reported after the installing card's show events. It carries the
  // link and auto start choices in place of the consent.
  expected.push_back({"dt_clck", "install_start_card", "install_btn", std::nullopt,
                      {{"setup_create_start_menu_link", "disable"}, {"setup_auto_start_market", "enable"}}});
  Append(expected, InstallingCard("dt_imp_end"));
  Append(expected, CompleteCard("dt_imp"));
  // The completion reports a complete_btn click with legacy "1" between the completion card's show
  // and hide events, although the test script clicks no such button.
  expected.push_back({"dt_clck", "install_complete_card", "complete_btn", "1", {}});
  Append(expected, CompleteCard("dt_imp_end"));
  EXPECT_EQ(WithoutDuration(Sent(kUiEvents)), expected);
}

// A second final stage finds the completion card already shown: the switch to the same card
// changes nothing and reports nothing.
TEST_F(InstallWindowCards, ASwitchToTheCardShownChangesNothing) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    // Clearing here leaves only the events of the two final stages to compare.
    events_.Clear();
    w.OnInstallStatus(Stage(kFinish));
    // The second kFinish finds the completion card already shown and adds no events, so only one
    // completion sequence is expected.
    w.OnInstallStatus(Stage(kFinish));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  std::vector<SentEvent> expected = InstallingCard("dt_imp_end");
  Append(expected, CompleteCard("dt_imp"));
  expected.push_back({"dt_clck", "install_complete_card", "complete_btn", "1", {}});
  Append(expected, CompleteCard("dt_imp_end"));
  EXPECT_EQ(WithoutDuration(Sent(kUiEvents)), expected);
}

// Install mode 1 starts at once: the start card is reported shown and hidden with legacy 1,
// and the install button's click is reported though nobody clicked.
TEST_F(InstallWindowCards, InstallModeOneStartsWithoutAClick) {
  // Mode 1 needs no user script: Exec alone runs the install to kFinish.
  GlobalConfig::Instance().install_mode = 1;
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 1);
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(engine->stage(), kFinish);
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);

  // Both start card sequences carry legacy "1" and consent "disable", and the install button's
  // click is still reported with its setup keys.
  std::vector<SentEvent> expected = StartCard("dt_imp", "1", "disable");
  Append(expected, StartCard("dt_imp_end", "1", "disable"));
  Append(expected, InstallingCard("dt_imp"));
  expected.push_back({"dt_clck", "install_start_card", "install_btn", std::nullopt,
                      {{"setup_create_start_menu_link", "disable"}, {"setup_auto_start_market", "enable"}}});
  Append(expected, InstallingCard("dt_imp_end"));
  Append(expected, CompleteCard("dt_imp"));
  expected.push_back({"dt_clck", "install_complete_card", "complete_btn", "1", {}});
  Append(expected, CompleteCard("dt_imp_end"));
  EXPECT_EQ(WithoutDuration(Sent(kUiEvents)), expected);
}

class InstallWindowProgress : public WindowTest {};

// For each install priority, feeds statuses to one window and checks the label and the bar after
// each of them. At priority 0 the bar follows the percent, clamped to 0..100 and truncated, while
// the text rounds to two places: 99.999 shows "100.00" with a bar of 99. At priority 1 the engine
// fills only the first 18 points of the bar: 50% gives 50 × 0.18 = 9.
TEST_F(InstallWindowProgress, PercentTextAndBarByStageTypeAndPriority) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    InstallStatus status;
    std::string text;
    int bar;
  };
  const auto downloading = [](const std::string& percent, const std::string& name) {
    return percent + "% 正在下载" + name + "，请稍后...";
  };
  // Rows with NaN, infinity or a negative percent expect 0. A row with 250 expects 100. Component
  // types 7 and -1 are shown as "Other", and the kBeginInstall row keeps the last text and bar.
  const std::vector<std::pair<int, std::vector<Row>>> tables = {
      {0,
       {{Progress(50), downloading("50.00", "Pavoli组件"), 50},
        {Progress(33.336, std::nullopt), downloading("33.34", "Pavoli组件"), 33},
        {Progress(std::nullopt, kComponentAndroidImage), downloading("0.00", "Android子系统"), 0},
        {Progress(kNan, kComponentVirtualisation), downloading("0.00", "虚拟化组件"), 0},
        {Progress(kInf, kComponentCloudGame), downloading("0.00", "云游戏组件"), 0},
        {Progress(-5, kComponentOther), downloading("0.00", "Other"), 0},
        {Progress(250, kComponentChatMiniProgram), downloading("100.00", "Lisko小程序组件"), 100},
        {Progress(99.999, kComponentMessengerMiniProgram), downloading("100.00", "XK小程序组件"), 99},
        {Progress(10, static_cast<ComponentType>(7)), downloading("10.00", "Other"), 10},
        {Progress(12, static_cast<ComponentType>(-1)), downloading("12.00", "Other"), 12},
        {Stage(kBeginInstall), downloading("12.00", "Other"), 12},
        {Progress(std::nullopt, kComponentVirtualisation), downloading("0.00", "虚拟化组件"), 0},
        {[] {
           // An installing stage with a percent of 50 still expects the installing text for its
           // component and a full bar at priority 0.
           InstallStatus s = Stage(kInstalling);
           s.type = kComponentAndroidImage;
           s.percent = 50;
           return s;
         }(),
         "正在安装Android子系统，请稍后...", 100}}},
      {1,
       {{Progress(50), downloading("9.00", "Pavoli组件"), 9},
        {Progress(250), downloading("18.00", "Pavoli组件"), 18},
        {Progress(kNan), downloading("0.00", "Pavoli组件"), 0},
        {Stage(kInstalling), "正在安装Pavoli组件，请稍后...", 18},
        {Stage(kInstalled), "正在安装Pavoli组件，请稍后...", 18}}},
  };
  for (const auto& [priority, rows] : tables) {
    SCOPED_TRACE("install priority " + std::to_string(priority));
    // The priority is set before the window is made, and each table gets a fresh window.
    GlobalConfig::Instance().install_priority = priority;
    const auto window = MakeWindow();
    AsUser([&](InstallWindow& w) {
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      ASSERT_TRUE(driver_.Click(w, "install_btn"));
      // Before any status arrives, the label shows 0.00% with no component name.
      EXPECT_EQ(driver_.Text(w, "installing_precent_label"), "0.00% 正在下载，请稍后...");
      for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Tell(w, row.status);
        EXPECT_EQ(driver_.Text(w, "installing_precent_label"), row.text);
        EXPECT_EQ(w.FindControl<dui::Progress>("installing_progress")->value(), row.bar);
        DuiDriver::ExpectTextsFit(w);
      }
      // The final stage closes the window so that Exec returns for the next table.
      w.OnInstallStatus(Stage(kFinish));
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
  }
}

class InstallWindowFailure : public WindowTest {};

// A failure turns the text red with the network or the generic message, brings the close button
// back and is reported once; quitting afterwards keeps the run's code.
TEST_F(InstallWindowFailure, TextColourCloseButtonAndOneReport) {
  struct Row {
    int32_t code;
    int stage;
    std::string text;
  };
  const Row rows[] = {{kClientUpdateRequestFailed, kError, kNetworkFailure},
                      {kDownloadFailed, kError, kNetworkFailure},
                      {kClientUpdateAnswerUnusable, kRemoved, kNetworkFailure},
                      {kSetupFailed, kError, kGenericFailure},
                      {kStoppedByUser, kRemoved, kGenericFailure}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + " at stage " + std::to_string(row.stage));
    events_.Clear();
    // Exec keeps the code set by the previous row, so each row starts again from 0.
    GlobalConfig::Instance().error_code = 0;
    const auto window = MakeWindow();
    AsUser([&](InstallWindow& w) {
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      ASSERT_TRUE(driver_.Click(w, "install_btn"));
      // Once the install has begun, the close button is hidden; the failure brings it back.
      Tell(w, Stage(kBeginInstall));
      EXPECT_FALSE(driver_.Visible(w, "close_btn"));
      // The code is set before the failure stage is told, and the window's texts and report follow
      // the code that is set at that moment.
      GlobalConfig::Instance().error_code = row.code;
      Tell(w, Stage(row.stage));
      auto* label = w.FindControl<dui::Label>("installing_precent_label");
      EXPECT_EQ(label->text(), row.text);
      // The expected failure colour of the label.
      EXPECT_EQ(label->text_colour(), 0xffff0055u);
      EXPECT_TRUE(driver_.Visible(w, "installing_card")) << "the window stays on the installing card";
      EXPECT_TRUE(driver_.Visible(w, "close_btn"));
      DuiDriver::ExpectTextsFit(w);
      EXPECT_TRUE(driver_.Click(w, "close_btn")) << "the close button is back";
    });
    // Confirming the quit box ends the run with the failure's code left in place.
    AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(GlobalConfig::Instance().error_code, row.code) << "quitting keeps the run's code";
    const std::vector<SentEvent> errors = Sent({"dt_error"});
    // Exactly one error report per failure, made on the installing card with the row's code.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].card_id, "installing_card");
    EXPECT_EQ(errors[0].keys.at("error_code"), std::to_string(row.code));
  }
}

class InstallWindowCarousel : public WindowTest {};

// Pages turn every 5000 ms and wrap from 3 to 0. A button click at 2000 ms into a period shows its
// page but leaves the timer running, so the next turn comes 3000 ms later: 2999 ms still shows
// page 3, and 1 ms more shows page 0.
TEST_F(InstallWindowCarousel, PagesTurnEveryFiveSecondsAndAButtonShowsItsPageWithoutRestartingTheTimer) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    const auto expect_page = [&](unsigned page) {
      SCOPED_TRACE("page " + std::to_string(page));
      EXPECT_EQ(w.carousel_page(), page);
      EXPECT_EQ(BkImage(w, "display_card"), "img/carousel_" + std::to_string(page) + ".png");
      // Exactly one of the four page buttons shows the enabled picture: the one for the current
      // page.
      for (unsigned b = 0; b < 4; ++b) {
        EXPECT_EQ(ButtonOf(w, "carousel_" + std::to_string(b) + "_btn").normal_image().path,
                  b == page ? "img/carousel_enable_btn.png" : "img/carousel_disable_btn.png");
      }
      EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 10);
    };
    expect_page(0);
    driver_.AdvanceClock(std::chrono::milliseconds(4999));
    expect_page(0);
    driver_.AdvanceClock(std::chrono::milliseconds(1));
    expect_page(1);
    for (unsigned page : {2u, 3u, 0u, 1u}) {
      driver_.AdvanceClock(std::chrono::milliseconds(5000));
      expect_page(page);
    }
    driver_.AdvanceClock(std::chrono::milliseconds(2000));
    ASSERT_TRUE(driver_.Click(w, "carousel_3_btn"));
    expect_page(3);
    driver_.AdvanceClock(std::chrono::milliseconds(2999));
    expect_page(3);
    driver_.AdvanceClock(std::chrono::milliseconds(1));
    expect_page(0);
    w.OnInstallStatus(Stage(kFinish));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
}

class InstallWindowFeedback : public WindowTest {};

// The group the gateway answers replaces the built-in one: in the label, in the quit box and in
// the feedback tip box, whose closing is then reported on the installing card.
TEST_F(InstallWindowFeedback, TheFetchedGroupReachesTheLabelAndTheBoxes) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    // The thread has posted the group once it has finished; the loop then hands it over.
    ASSERT_TRUE(w.WaitFeedbackThread(kBound));
    driver_.RunUntilIdle();
    EXPECT_EQ(driver_.Text(w, "feedback_label"), std::string("加群反馈：") + kFetchedGroup);
    EXPECT_EQ(w.feedback().xk_group_link, "https://qun.zerivivo.invalid/g/2718");
    // Closing the window before installing opens the quit box, which also shows the fetched group;
    // cancelling keeps the window open.
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    EXPECT_EQ(driver_.Text(box, "feedback_label"), std::string("加群反馈：") + kFetchedGroup);
    EXPECT_TRUE(driver_.Click(box, "cancel_btn"));
  });
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    // Only the feedback label's click and the tip box's close are compared.
    events_.Clear();
    ASSERT_TRUE(driver_.Click(w, "feedback_label"));
  });
  AsUserInBox("zerivivo_install_feedback_box", [&](dui::Window& box) {
    EXPECT_NE(driver_.Text(box, "content_label").find(kFetchedGroup), std::string::npos);
    EXPECT_TRUE(driver_.Click(box, "close_btn"));
  });
  AsUser([&](InstallWindow& w) {
    const std::vector<SentEvent> clicks = Sent({"dt_clck"});
    // The tip box's close is reported first, on its own card with the installing card as its
    // source; the label's click follows it.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].card_id, "install_feedback_tip_card");
    EXPECT_EQ(clicks[0].keys.at("source_card_id"), "installing_card");
    EXPECT_EQ(clicks[1], (SentEvent{"dt_clck", "installing_card", "feedback_label", std::nullopt, {}}));
    // Ends the install so that Exec returns.
    w.OnInstallStatus(Stage(kFinish));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
}

// The client as an earlier install left it, with the recorder as the store.
class InstallWindowInstalledClient : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                      utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
    product_ = utils::WideToUtf8(paths.GetComponentDir(1));
    fs::create_directories(product_);
    fs::copy_file(testsupport::RecorderProgram(), product_ / "DuroviraZuraz.exe", fs::copy_options::overwrite_existing);
    testsupport::WriteFile(product_ / "Zerivivo.exe", "client");
    // The shortcuts start the launcher, which lies above the version folder.
    testsupport::WriteFile(utils::WideToUtf8(LauncherProgramPath()), "launcher");
    ResetClientInstalledForTesting();
    GlobalConfig& config = GlobalConfig::Instance();
    // pullup_type 1 and a start menu link, so that the completion starts the store and makes the
    // shortcut.
    config.pullup_type = 1;
    config.create_start_menu_link = 1;
  }

  // Rereads the recorder's records every 2 ms until count runs are there or kBound has passed. It
  // returns what it has read either way, so the caller checks the size.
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
  // Points every recorder copy started during the test at runs_.
  testsupport::ScopedVariable record_{"ZV_RECORDER_OUT", runs_.string()};
};

// With and without a display: no window shown, no loop, no install; the completion is reported,
// the shortcuts made and the store started, and Exec returns.
TEST_F(InstallWindowInstalledClient, CompletesWithoutShowingTheWindow) {
  testsupport::LogCapture log("installed");
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 1);
  // On the loop thread, Exec returns without showing the window: the window exists, is hidden, has
  // drawn no frame, and the engine never left kPhaseNone.
  window->Exec();
  ASSERT_TRUE(window->IsAlive()) << "created";
  EXPECT_EQ(DuiDriver::Native(*window).state(), dui::ShowState::kHidden) << "never shown";
  EXPECT_EQ(DuiDriver::Native(*window).frames(), 0);
  EXPECT_EQ(engine->stage(), kPhaseNone) << "no install";

  const auto without_display = MakeWindow();
  // A thread with no message loop stands for a missing display; the installed client still
  // completes there with code 0.
  std::thread([&] { without_display->Exec(); }).join();
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);

  std::vector<SentEvent> once = CompleteCard("dt_imp");
  once.push_back({"dt_clck", "install_complete_card", "complete_btn", "1", {}});
  Append(once, CompleteCard("dt_imp_end"));
  // Each of the two windows reports the completion sequence once, so the same sequence is expected
  // twice.
  std::vector<SentEvent> expected = once;
  Append(expected, once);
  EXPECT_EQ(Sent(kUiEvents), expected);
  EXPECT_TRUE(fs::exists(platform::fs::StartMenuDir(true) / "Corvane Pavoli.desktop"));
  // Each window started the store once, and each start carries the windowActive command.
  const std::vector<testsupport::RecorderRun> runs = StoreRuns(2);
  ASSERT_EQ(runs.size(), 2u);
  for (const testsupport::RecorderRun& run : runs) {
    EXPECT_EQ(run.argv.at(0), (product_ / "DuroviraZuraz.exe").string());
    EXPECT_NE(std::find(run.argv.begin(), run.argv.end(),
                        "zerivivo://client/windowActive?zuq_downloader_channel_id=2000&report_info=&silent=0"),
              run.argv.end());
  }
  // Both windows log the installed client; only the threaded one logs the missing display.
  EXPECT_EQ(Count(log.Text(), "zerivivo already install"), 2u);
  EXPECT_EQ(Count(log.Text(), "no display, window not shown: zerivivo_install"), 1u);
}

class InstallWindowNoDisplay : public WindowTest {};

// A thread without a message loop, as the entry thread is when no display could be opened.
TEST_F(InstallWindowNoDisplay, NoInstallStartsAndTheCodeIs64) {
  testsupport::LogCapture log("no_display");
  // Both install modes end the same way without a loop: code 64, no install, and the window
  // closed.
  for (int mode : {0, 1}) {
    GlobalConfig::Instance().install_mode = mode;
    const auto window = MakeWindow();
    const auto engine = AttachEngine(window, 1);
    std::thread([&] { window->Exec(); }).join();
    EXPECT_EQ(GlobalConfig::Instance().error_code, 64);
    EXPECT_EQ(engine->stage(), kPhaseNone) << "no install in mode " << mode;
    EXPECT_FALSE(window->IsAlive());
  }
  // No card is ever reported when no window can be shown.
  EXPECT_TRUE(Sent(kUiEvents).empty());
  EXPECT_EQ(Count(log.Text(), "no display, window not shown: zerivivo_install"), 2u);
  EXPECT_EQ(Count(log.Text(), "no install window, install not started, error_code: 64"), 2u);
}

class InstallWindowRender : public WindowTest {};

// Renders each card to <build dir>/artefacts/dui for a person to look at: the start card, the
// custom card, the app pull-up look, the installing card with progress, and the failure text.
TEST_F(InstallWindowRender, EveryCardWithSharpPicturesAndTextsInside) {
  // Renders once without an app to pull up and once with one. The app run stops after the ticked
  // start card, closes through the quit box and writes no quit box picture.
  for (bool app : {false, true}) {
    GlobalConfig& config = GlobalConfig::Instance();
    config.app_id = app ? std::string("com.pavoli.game") : std::string();
    config.display_name = app ? std::string("Pavoli游戏") : std::string();
    config.create_start_menu_link = 1;
    config.create_desktop_link = 1;
    const auto window = MakeWindow();
    AsUser([&](InstallWindow& w) {
      const std::string prefix = app ? "zerivivo_install_app" : "zerivivo_install";
      EXPECT_EQ(driver_.Visible(w, "app_logo_card"), app);
      EXPECT_EQ(driver_.Visible(w, "main_logo_card"), !app);
      if (app) {
        EXPECT_EQ(driver_.Text(w, "app_install_name_label"), "Pavoli游戏");
        EXPECT_EQ(driver_.Text(w, "app_install_tips_label"), "安装BriselPavoli，在电脑端使用Pavoli游戏");
      }
      // Checks the pictures and texts before each PNG is written, so that every render passes the
      // same checks.
      const auto check = [&](const std::string& file) {
        EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 10) << file;
        DuiDriver::ExpectTextsFit(w);
        EXPECT_TRUE(driver_.WritePng(w, file + ".png"));
      };
      check(prefix + "_start");
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      EXPECT_EQ(ButtonOf(w, "install_btn").normal_image().path,
                app ? "img/main_app_btn_normal.png" : "img/main_btn_normal.png");
      // With an app, the install button uses the app pictures and indents its text by 25 pixels.
      EXPECT_EQ(ButtonOf(w, "install_btn").text_padding().left, app ? 25 : 0);
      check(prefix + "_start_ticked");
      if (app) {
        EXPECT_TRUE(driver_.Click(w, "close_btn"));
        return;
      }
      ASSERT_TRUE(driver_.Click(w, "expand_btn"));
      check("zerivivo_install_custom");
      ASSERT_TRUE(driver_.Click(w, "install_btn"));
      Tell(w, Progress(56.78, kComponentChatMiniProgram));
      check("zerivivo_install_installing");
      // Turning the carousel to page 1 gives the second installing render a different page.
      driver_.AdvanceClock(std::chrono::milliseconds(5000));
      Tell(w, Progress(100, kComponentChatMiniProgram));
      check("zerivivo_install_installing_page1");
      // The download failure code is set before the error stage so that the render shows the
      // network failure text.
      GlobalConfig::Instance().error_code = kDownloadFailed;
      Tell(w, Stage(kError));
      check("zerivivo_install_failure");
      EXPECT_TRUE(driver_.Click(w, "close_btn"));
    });
    AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
      // Only the run without an app writes the quit box picture.
      if (!app) {
        EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_quit_box.png"));
      }
      EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
  }
}

}  // namespace
}  // namespace windowtest
