// The custom-install card of the normal install window on the headless backend: the three option
// boxes, and the folder choice through a zenity stand-in (the recorder, first in PATH) on a
// machine whose drives are generated, with the advice boxes it leads to.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/option.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/drive_test_machine.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "utils/registry_marks.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using testsupport::DuiDriver;

class CustomOptions : public WindowTest {};

// Each box flips its configuration value (which becomes present) and reports the new state; the
// desktop box marks the desktop choice as the user's own, also when clicked back. The install
// takes the boxes' states, and an unticked desktop box refuses the desktop shortcut for good.
TEST_F(CustomOptions, EachClickFlipsItsValueAndIsReported) {
  struct Box {
    std::string name;
    std::optional<int32_t> InstallConfig::*value;
  };
  const Box boxes[] = {{"start_menu_option", &InstallConfig::create_start_menu_link},
                       {"desktop_link_option", &InstallConfig::create_desktop_link},
                       {"auto_start_option", &InstallConfig::auto_start_market}};
  for (const Box& box : boxes) {
    for (const std::optional<int32_t> initial : {std::optional<int32_t>(), std::optional<int32_t>(1)}) {
      SCOPED_TRACE(box.name + (initial ? " ticked" : " absent"));
      GlobalConfig& config = GlobalConfig::Instance();
      config.*box.value = initial;
      config.desktop_link_touched = false;
      events_.Clear();
      const bool ticked = initial.value_or(0) != 0;
      const auto window = MakeWindow();
      AsUser([&](InstallWindow& w) {
        ASSERT_TRUE(driver_.Click(w, "expand_btn"));
        auto* option = w.FindControl<dui::Option>(box.name);
        EXPECT_EQ(option->selected(), ticked);
        for (const bool now : {!ticked, ticked}) {
          ASSERT_TRUE(driver_.Click(w, box.name));
          EXPECT_EQ(option->selected(), now);
          EXPECT_EQ(config.*box.value, std::optional<int32_t>(now ? 1 : 0));
          EXPECT_EQ(config.desktop_link_touched, box.name == "desktop_link_option");
        }
        ASSERT_TRUE(driver_.Click(w, box.name));
        EXPECT_TRUE(driver_.Click(w, "close_btn"));
      });
      AsUserInBox(kMessageBoxClass, [&](dui::Window& b) { EXPECT_TRUE(driver_.Click(b, "confirm_btn")); });
      window->Exec();

      std::vector<std::string> setups;
      for (const SentEvent& click : Sent({"dt_clck"})) {
        if (click.element_id != box.name) continue;
        EXPECT_EQ(click.card_id, "custom_install_card");
        setups.push_back(click.keys.at("setup"));
      }
      const std::string on = ticked ? "disable" : "enable";
      const std::string off = ticked ? "enable" : "disable";
      EXPECT_EQ(setups, (std::vector<std::string>{on, off, on}));
    }
  }
}

TEST_F(CustomOptions, TheInstallTakesTheBoxesAndAnUntickedDesktopBoxIsRememberedAsRefused) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.create_desktop_link = 1;
  config.create_start_menu_link = 0;
  config.auto_start_market = 1;
  config.desktop_link_touched = false;
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "expand_btn"));
    ASSERT_TRUE(driver_.Click(w, "desktop_link_option"));
    ASSERT_TRUE(driver_.Click(w, "start_menu_option"));
    ASSERT_TRUE(driver_.Click(w, "auto_start_option"));
    ASSERT_TRUE(driver_.Click(w, "auto_start_option"));
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    EXPECT_EQ(config.create_desktop_link, 0);
    EXPECT_EQ(config.create_start_menu_link, 1);
    EXPECT_EQ(config.auto_start_market, 1);
    w.OnInstallStatus(Stage(kFinish));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(utils::RegistryMark(utils::kDesktopLinkMark).IsSet()) << "the desktop shortcut is refused for good";
}

// The machine's drives: C (the root) and E solid-state, D a hard disk, F on USB, G a vfat
// partition, and a tmpfs without a letter; C and E are the candidates, C the solid-state drive
// chosen at start-up. The recorder stands in for zenity.
class FolderChoice : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    machine_.AddC(machine_.AddDisk({.ssd = true}), "ext4", 100 * testsupport::kGiB);
    d_ = machine_.AddVolume(machine_.AddDisk({.ssd = false}), "ext4", 500 * testsupport::kGiB);
    e_ = machine_.AddVolume(machine_.AddDisk({.ssd = true}), "ext4", 200 * testsupport::kGiB);
    f_ = machine_.AddVolume(machine_.AddDisk({.ssd = true, .usb = true, .removable = true}), "ext4", testsupport::kGiB);
    g_ = machine_.AddVolume(machine_.AddDisk({.ssd = false}), "vfat", 50 * testsupport::kGiB);
    tmp_ = testsupport::DriveTestMachine::root() / "mnt" / "tmp";
    fs::create_directories(tmp_);
    machine_.fake().AddMount(tmp_, "0:40", "tmpfs", "tmpfs");
    GlobalConfig& config = GlobalConfig::Instance();
    config.ssd_drive = L'C';
    config.candidate_drives = {L'C', L'E'};

    fs::copy_file(testsupport::RecorderProgram(), bin_ / "zenity");
  }

  void TearDown() override {
    WindowTest::TearDown();
    GlobalConfig& config = GlobalConfig::Instance();
    config.ssd_drive = 0;
    config.candidate_drives.clear();
  }

  // The feedback group has reached the window: from now on only the picker posts to it, so a
  // step can wait for the picker's answer.
  void SettleFeedback(InstallWindow& w) { ASSERT_TRUE(w.WaitFeedbackThread(kBound)); }

  // A step for the time the picker runs: when the window waits for it (its input is blocked and
  // no box is open), lets the held picker end and waits for its answer to be posted.
  void LetThePickerAnswer(InstallWindow& w, HeldStdin* held = nullptr) {
    if (loop_.FindWindowByClass(kMessageBoxClass) != nullptr || !w.IsInputBlocked()) return;
    if (held != nullptr) held->Release();
    ASSERT_TRUE(backend_.AwaitWake(kBound));
  }

  testsupport::DriveTestMachine machine_{"folder_choice"};
  fs::path d_, e_, f_, g_, tmp_;
  fs::path bin_ = testsupport::MakeTestDir("zenity_bin");
  fs::path runs_ = testsupport::MakeTestDir("zenity_runs") / "runs.jsonl";
  testsupport::ScopedVariable record_{"ZV_RECORDER_OUT", runs_.string()};
  testsupport::ScopedVariable search_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

// Each choice on its own window: what the field holds afterwards and the advice box shown, if
// any. The picker runs as `zenity --file-selection --directory --title 选择文件夹`, exactly.
TEST_F(FolderChoice, TheFieldAndTheAdviceByTheDriveOfTheFolderChosen) {
  const std::string kept = "/opt/Zerivivo";
  const std::string ssd_advice_d_c =
      "该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验";
  const auto removable = [](const std::string& drive) {
    return "该目录所在的" + drive +
           "盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）";
  };
  const fs::path root = testsupport::DriveTestMachine::root();
  fs::create_directories(root / "opt");
  fs::remove(root / "opt" / "games_link");
  fs::create_directories(d_ / "Games");
  fs::create_directory_symlink(d_ / "Games", root / "opt" / "games_link");
  testsupport::WriteFile(e_ / "a_file", "not a folder");

  struct Case {
    std::string name;
    std::optional<std::string> answer;  // what the picker prints; none: it prints nothing
    int exit_code = 0;
    wchar_t ssd_drive = L'C';
    std::string field;                      // the field afterwards
    std::optional<std::string> box_card;    // the advice box shown
    std::string box_text;
    std::string log;                        // a line the log must hold
  };
  const std::vector<Case> cases = {
      {"hard disk D while C is solid-state", (d_ / "Games").string(), 0, L'C', (d_ / "Games" / "Zerivivo").string(),
       "install_ssd_tip_card", ssd_advice_d_c, ""},
      {"a link into D", (root / "opt" / "games_link").string(), 0, L'C',
       (root / "opt" / "games_link" / "Zerivivo").string(), "install_ssd_tip_card", ssd_advice_d_c, ""},
      {"a folder made on D", (d_ / "new" / "deeper").string(), 0, L'C', (d_ / "new" / "deeper" / "Zerivivo").string(),
       "install_ssd_tip_card", ssd_advice_d_c, ""},
      {"solid-state candidate E", (e_ / "Apps").string(), 0, L'C', (e_ / "Apps" / "Zerivivo").string(), std::nullopt,
       "", ""},
      {"C itself", (root / "opt" / "x").string(), 0, L'C', (root / "opt" / "x" / "Zerivivo").string(), std::nullopt, "",
       ""},
      {"hard disk D without a solid-state drive", (d_ / "Games").string(), 0, 0, (d_ / "Games" / "Zerivivo").string(),
       std::nullopt, "", ""},
      {"USB stick F", (f_ / "Games").string(), 0, L'C', kept, "removeable_tip_card", removable("F"), ""},
      {"vfat G", (g_ / "Games").string(), 0, L'C', kept, "removeable_tip_card", removable("G"), ""},
      {"tmpfs", (tmp_ / "Games").string(), 0, L'C', kept, "removeable_tip_card", removable(tmp_.string()), ""},
      {"cancelled", std::nullopt, 1, L'C', kept, std::nullopt, "", ""},
      {"no display", std::nullopt, 255, L'C', kept, std::nullopt, "", "folder picker fail, start error: 0, exit code: 255"},
      {"a file chosen", (e_ / "a_file").string(), 0, L'C', kept, std::nullopt, "",
       "chosen folder can not be used: " + (e_ / "a_file").string()},
      {"a relative answer", "Games", 0, L'C', kept, std::nullopt, "", "chosen folder can not be used: Games"},
      {"an empty answer", "", 0, L'C', kept, std::nullopt, "", "folder picker fail, start error: 0, exit code: 0"},
      {"an answer too long", "/" + std::string(20000, 'x'), 0, L'C', kept, std::nullopt, "",
       "folder picker fail, start error: 0, exit code: 0"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log("folder_choice_" + std::to_string(i));
    GlobalConfig::Instance().ssd_drive = c.ssd_drive;
    const testsupport::ScopedVariable answer("ZV_RECORDER_STDOUT", c.answer);
    const testsupport::ScopedVariable exit_code("ZV_RECORDER_EXIT", std::to_string(c.exit_code));
    fs::remove(runs_);
    events_.Clear();
    const auto window = MakeWindow();
    AsUser([&](InstallWindow& w) {
      SettleFeedback(w);
      ASSERT_TRUE(driver_.Click(w, "expand_btn"));
      ASSERT_TRUE(driver_.Click(w, "browse_btn"));
    });
    AsUser([&](InstallWindow& w) { LetThePickerAnswer(w); });
    if (c.box_card) {
      AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
        EXPECT_EQ(driver_.Text(box, "title_label"), "安装建议");
        EXPECT_EQ(driver_.Text(box, "content_label"), c.box_text);
        EXPECT_FALSE(driver_.Visible(box, "cancel_btn")) << "one button only";
        EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
      });
    }
    AsUser([&](InstallWindow& w) {
      EXPECT_EQ(driver_.Text(w, "install_path_edit"), c.field);
      EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
      EXPECT_TRUE(driver_.Click(w, "close_btn"));
    });
    AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
    window->Exec();
    EXPECT_EQ(backend_.pending_steps(), 0u);

    const std::vector<testsupport::RecorderRun> runs = testsupport::ReadRecorderRuns(runs_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
              (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title", "选择文件夹"}));
    size_t browse_clicks = 0;
    size_t box_reports = 0;
    for (const SentEvent& event : Sent()) {
      if (event.code == "dt_clck" && event.element_id == "browse_btn") {
        ++browse_clicks;
        EXPECT_EQ(event, (SentEvent{"dt_clck", "custom_install_card", "browse_btn", std::nullopt, {}}));
      }
      if (event.card_id == "install_ssd_tip_card" || event.card_id == "removeable_tip_card") {
        ++box_reports;
        EXPECT_EQ(event.card_id, c.box_card.value_or("no box"));
        EXPECT_EQ(event.keys.at("source_card_id"), "custom_install_card");
      }
    }
    EXPECT_EQ(browse_clicks, 1u);
    EXPECT_EQ(box_reports > 0, c.box_card.has_value());
    if (!c.log.empty()) {
      EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    }
  }
}

// Without zenity nothing is chosen and one line says why.
TEST_F(FolderChoice, WithoutZenityNothingChanges) {
  testsupport::LogCapture log("no_zenity");
  const testsupport::ScopedVariable search("PATH", testsupport::MakeTestDir("empty_bin").string());
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    SettleFeedback(w);
    ASSERT_TRUE(driver_.Click(w, "expand_btn"));
    ASSERT_TRUE(driver_.Click(w, "browse_btn"));
  });
  AsUser([&](InstallWindow& w) { LetThePickerAnswer(w); });
  AsUser([&](InstallWindow& w) {
    EXPECT_EQ(driver_.Text(w, "install_path_edit"), "/opt/Zerivivo");
    EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
    EXPECT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();
  EXPECT_NE(log.Text().find("folder picker fail, start error: 2, exit code: 0"), std::string::npos) << log.Text();
  EXPECT_FALSE(fs::exists(runs_));
}

// While the picker is open the window takes no clicks but goes on painting and handling its
// messages, and the picker's window belongs to it; its answer then fills the field.
TEST_F(FolderChoice, TheWindowPaintsAndTakesNoInputWhileThePickerIsOpen) {
  const testsupport::ScopedVariable answer("ZV_RECORDER_STDOUT", (e_ / "Apps").string());
  const testsupport::ScopedVariable hold("ZV_RECORDER_HOLD", "1");
  HeldStdin held;
  const auto window = MakeWindow();
  int frames = 0;
  AsUser([&](InstallWindow& w) {
    SettleFeedback(w);
    ASSERT_TRUE(driver_.Click(w, "expand_btn"));
    ASSERT_TRUE(driver_.Click(w, "browse_btn"));
  });
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(w.IsInputBlocked()) << "the picker is open";
    // The held picker runs until it is let go.
    const long picker = DuiDriver::Native(w).dialog_pid();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(picker) + "/exe", ec), bin_ / "zenity")
        << "the window adopts the picker's dialog";
    events_.Clear();
    EXPECT_TRUE(driver_.Click(w, "expand_btn"));
    EXPECT_TRUE(driver_.Click(w, "auto_start_option"));
    EXPECT_EQ(w.CurrentCard().card_id, "custom_install_card") << "the click was not taken";
    EXPECT_TRUE(Sent({"dt_clck"}).empty());
    frames = DuiDriver::Native(w).frames();
    w.FindControl<dui::Option>("auto_start_option")->SetSelected(false);
  });
  AsUser([&](InstallWindow& w) {
    EXPECT_GT(DuiDriver::Native(w).frames(), frames) << "painted while the picker is open";
    LetThePickerAnswer(w, &held);
  });
  AsUser([&](InstallWindow& w) {
    EXPECT_FALSE(w.IsInputBlocked());
    EXPECT_EQ(DuiDriver::Native(w).dialog_pid(), 0) << "let go once the picker has answered";
    EXPECT_EQ(driver_.Text(w, "install_path_edit"), (e_ / "Apps" / "Zerivivo").string());
    EXPECT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();
  EXPECT_EQ(backend_.pending_steps(), 0u);
}

// A stop while the picker is open, handed over as the signal watcher and the bus do (on a thread
// of their own): the picker ends at once (killed when it ignores SIGTERM, which the log says),
// the window closes without a box, and what the picker had printed is not taken.
TEST_F(FolderChoice, AStopWhileThePickerIsOpenEndsThePickerAndTheWindow) {
  struct Case {
    std::string name;
    std::string ignore_term;  // a line of the stand-in before it says it is ready
    bool killed;
  };
  const Case cases[] = {{"a picker that ends on SIGTERM", "", false},
                        {"a picker that ignores SIGTERM", "trap '' TERM", true}};
  const fs::path ready = testsupport::MakeTestDir("picker_ready") / "ready";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ready);
    fs::remove(bin_ / "zenity");
    testsupport::WriteFile(bin_ / "zenity", "#!/bin/sh\n" + c.ignore_term + "\necho " + (e_ / "Apps").string() +
                                                "\necho > " + ready.string() + "\nexec sleep 600\n");
    fs::permissions(bin_ / "zenity", fs::perms::owner_all);
    testsupport::LogCapture log("picker_stop_" + std::to_string(c.killed));
    events_.Clear();
    const auto window = MakeWindow();
    AttachEngine(window, 1);  // a stop is for a run with an engine
    long picker = 0;
    AsUser([&](InstallWindow& w) {
      SettleFeedback(w);
      ASSERT_TRUE(driver_.Click(w, "expand_btn"));
      ASSERT_TRUE(driver_.Click(w, "browse_btn"));
    });
    AsUser([&](InstallWindow& w) {
      ASSERT_TRUE(w.IsInputBlocked()) << "the picker is open";
      picker = DuiDriver::Native(w).dialog_pid();
      ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(ready); }));
      const GlobalConfig& config = GlobalConfig::Instance();
      std::thread([&w, &config] { w.OnUserInstallCtrl(InstallCtrl{kStop, config.app_id, config.sdk_product}); }).join();
    });
    window->Exec();
    EXPECT_EQ(backend_.pending_steps(), 0u);
    EXPECT_FALSE(window->IsAlive());
    ASSERT_GT(picker, 0);
    EXPECT_TRUE(::kill(static_cast<pid_t>(picker), 0) != 0 && errno == ESRCH) << "the picker ended and was reaped";
    EXPECT_EQ(driver_.Text(*window, "install_path_edit"), "/opt/Zerivivo");
    EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "[user-ctrl] stop"), 1u) << text;
    EXPECT_EQ(Count(text, "folder picker fail"), 0u) << text;
    EXPECT_EQ(Count(text, "folder picker killed"), c.killed ? 1u : 0u) << text;
  }
}

}  // namespace
}  // namespace windowtest
