#include <gtest/gtest.h>

#include "platform/dui/button.h"
#include "platform/dui/progress.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

class DuiRenderTest : public DuiTest {};

// The renders are kept for people to look at; no pixel is compared with a golden image.
TEST_F(DuiRenderTest, FixturesRenderToPng) {
  auto layout = Open("fixture_layout.xml");
  auto box = Open("fixture_box.xml", "box");
  auto hint = Open("fixture_hint.xml", "hint");
  EXPECT_TRUE(driver_.WritePng(*layout, "fixture_layout.png"));
  EXPECT_TRUE(driver_.WritePng(*box, "fixture_box.png"));
  EXPECT_TRUE(driver_.WritePng(*hint, "fixture_hint.png"));

  // States drawn: a hot and a pushed button, a ticked option, a fuller bar, a larger window.
  auto& native = testsupport::DuiDriver::Native(*layout);
  native.PointerMove({200, 80});
  ASSERT_TRUE(driver_.Click(*layout, "agree_option"));
  native.PointerMove({80, 30});
  native.PointerPress({380, 20});
  layout->FindControl<dui::Progress>("progress")->SetValue(75);
  layout->Resize({500, 400});
  EXPECT_TRUE(driver_.WritePng(*layout, "fixture_layout_states.png"));
  native.PointerRelease({0, 0});

  for (const char* file : {"fixture_layout.png", "fixture_box.png", "fixture_hint.png", "fixture_layout_states.png"}) {
    EXPECT_GT(std::filesystem::file_size(testsupport::DuiDriver::ArtefactDir() / file), 1000u) << file;
  }
}

}  // namespace
}  // namespace duitest
