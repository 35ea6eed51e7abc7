// The start-up's window hooks on a display of the headless backend: the second instance's box
// (OK only), then the look for the first instance's window.
#include "src/boot/ui_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/window.h"
#include "src/boot/front_ends.h"
#include "src/global_config/global_config.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"

namespace {

// OpenUiThread makes this entry thread the UI thread, so the show_ calls below run here and the
// headless script is what answers the box while show_second_instance_box waits.
TEST(StartUpUi, TheSecondInstanceBoxThenTheFirstInstancesWindow) {
  GlobalConfig::Instance().error_code = 101;
  const testsupport::EventRecorder events;
  auto backend = std::make_unique<dui::HeadlessBackend>();
  // The reference is taken before the move: once OpenUiThread owns the backend, only this
  // reference can still script it.
  dui::HeadlessBackend& headless = *backend;
  // The display is kept for the rest of the process: what its finder records must be too.
  auto looked_for = std::make_shared<std::vector<std::string>>();
  OpenUiThread(WindowSystem{std::move(backend), [looked_for](std::string_view class_name) {
                              looked_for->emplace_back(class_name);
                              return true;
                            }});
  dui::MessageLoop* loop = dui::MessageLoop::Current();
  ASSERT_NE(loop, nullptr) << "the entry thread is the UI thread";

  testsupport::FakeClock clock;
  testsupport::DuiDriver driver(*loop, clock);
  // The click on confirm_btn is the answer the call below must report as 1; cancel_btn exists but
  // is hidden, as the box is OK only.
  headless.Script([&] {
    dui::Window* box = loop->FindWindowByClass("zerivivo_install_messagebox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver.Text(*box, "title_label"), "下载提示");
    EXPECT_EQ(driver.Text(*box, "content_label"), "检测到有另一安装进程运行中。");
    EXPECT_FALSE(driver.Visible(*box, "cancel_btn"));
    EXPECT_TRUE(driver.Click(*box, "confirm_btn"));
  });
  const StartUpUi& ui = GetStartUpUi();
  EXPECT_EQ(ui.show_second_instance_box("quit_install_card", "none_card", "下载提示", "检测到有另一安装进程运行中。",
                                        "确认"),
            1);
  EXPECT_TRUE(ui.show_install_window());
  // The finder is asked once, with the install window's class, and its true answer is what
  // show_install_window passes on.
  EXPECT_EQ(*looked_for, std::vector<std::string>{"zerivivo_install"});

  std::vector<std::string> seen;
  // Each event becomes "code element_id" so the whole order is checked at once: impressions of all
  // three buttons, hidden cancel_btn included, then the click, then the impression ends.
  for (const testsupport::Event& event : events.events()) seen.push_back(event.code + " " + event.params.at("element_id"));
  EXPECT_EQ(seen, (std::vector<std::string>{"dt_imp close_btn", "dt_imp confirm_btn", "dt_imp cancel_btn",
                                            "dt_clck confirm_btn", "dt_imp_end close_btn", "dt_imp_end confirm_btn",
                                            "dt_imp_end cancel_btn"}));
  // Index 3 is the dt_clck event; its source card is the second argument given to the box.
  EXPECT_EQ(events.events()[3].params.at("source_card_id"), "none_card");
}

}  // namespace
