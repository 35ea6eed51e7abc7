/*
 * Checks that every label text in the three fixture layouts can be drawn in its resolved font with
 * no unknown glyphs, and that the count does report a character no font has.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/dui/container.h"
#include "platform/dui/label.h"
#include "platform/dui/text.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

class DuiTextTest : public DuiTest {};

// Visits labels depth first. A control is checked both as a label and as a container, so one that
// is both is visited itself and then its children are walked.
void ForEachLabel(dui::Control* control, const std::function<void(dui::Label&)>& visit) {
  if (auto* label = dynamic_cast<dui::Label*>(control)) visit(*label);
  if (auto* container = dynamic_cast<dui::Container*>(control)) {
    for (auto& child : container->children()) ForEachLabel(child.get(), visit);
  }
}

TEST_F(DuiTextTest, EveryTextOfTheFixturesHasAGlyphForEachCharacter) {
  for (const char* layout : {"fixture_layout.xml", "fixture_box.xml", "fixture_hint.xml"}) {
    auto window = Open(layout);
    int texts = 0;
    ForEachLabel(window->root(), [&](dui::Label& label) {
      if (label.text().empty()) return;
      ++texts;
      dui::FontStyle font = label.ResolveFont(window->layout().fonts);
      EXPECT_EQ(dui::CountUnknownGlyphs(label.text(), font), 0)
          << layout << " " << label.name() << ": \"" << label.text() << "\" in " << font.family;
    });
    // At least two texts per layout, so a walk that finds nothing cannot pass.
    EXPECT_GE(texts, 2) << layout;
  }
  // The count does see a character that no font has (an unassigned code point, U+0378).
  EXPECT_GT(dui::CountUnknownGlyphs("安装\xCD\xB8", dui::FontStyle{"微软雅黑", 14, false}), 0);
}

}  // namespace
}  // namespace duitest
