/*
 * Implements the driver's checks and actions on headless windows. Each query that reads rectangles
 * first hit-tests the origin so pending layout runs. ForEachControl walks the control tree
 * depth-first, parent before children, descending only through Containers. Click relies on
 * ClickPoint's checks, then sends a move, press and release to the headless native window.
 * AdvanceClock and WritePng drain the shared message loop so timers and repaints happen before the
 * test looks.
 */
#include "tests/support/dui_driver.h"

#include <fmt/format.h>

#include <functional>
#include <string>

#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/label.h"
#include "platform/dui/option.h"
#include "platform/dui/text.h"

namespace testsupport {
namespace {

// Formats as (left,top)-(right,bottom) for refusal messages.
std::string Describe(const dui::Rect& r) { return fmt::format("({},{})-({},{})", r.left, r.top, r.right, r.bottom); }

std::string Describe(const dui::Control* c) {
  // Null occurs when hit-testing a point finds no control.
  if (c == nullptr) return "nothing";
  return fmt::format("{} \"{}\"", c->KindName(), c->name());
}

// Visits the control, then each child in order; controls that are not Containers are leaves. The
// pointer must be non-null.
void ForEachControl(dui::Control* control, const std::function<void(dui::Control&)>& visit) {
  visit(*control);
  if (auto* container = dynamic_cast<dui::Container*>(control)) {
    for (const auto& child : container->children()) ForEachControl(child.get(), visit);
  }
}

// Images without a path are skipped; a path without a loaded picture fails, while the size is
// compared only for controls visible in the tree.
void ExpectSharp(const dui::Control& control, const dui::Image& image, std::string_view slot) {
  if (image.path.empty()) return;
  SCOPED_TRACE(std::string(control.name()) + " " + std::string(slot) + " " + image.path);
  // An ASSERT failure returns from this helper only, so the walk goes on to the remaining
  // controls.
  ASSERT_NE(image.picture, nullptr) << "the picture is missing";
  if (!control.IsVisibleInTree()) return;
  const dui::Size size = image.picture->size();
  EXPECT_EQ(size.width, control.rect().Width()) << "stretched across";
  EXPECT_EQ(size.height, control.rect().Height()) << "stretched down";
}

}  // namespace

int DuiDriver::ExpectSharpPicturesAndKnownGlyphs(dui::Window& window) {
  window.ControlAt({0, 0});  // brings the layout up to date
  int pictures = 0;
  ForEachControl(window.root(), [&](dui::Control& control) {
    // Counts the background image and, for buttons, only the normal image; hot, pushed, disabled
    // and selected images are checked but not counted.
    pictures += control.bk_image().path.empty() ? 0 : 1;
    ExpectSharp(control, control.bk_image(), "bkimage");
    if (auto* button = dynamic_cast<dui::Button*>(&control)) {
      ExpectSharp(control, button->normal_image(), "normalimage");
      ExpectSharp(control, button->hot_image(), "hotimage");
      ExpectSharp(control, button->pushed_image(), "pushedimage");
      ExpectSharp(control, button->disabled_image(), "disabledimage");
      pictures += button->normal_image().path.empty() ? 0 : 1;
    }
    if (auto* option = dynamic_cast<dui::Option*>(&control)) {
      ExpectSharp(control, option->selected_image(), "selectedimage");
    }
    // Each label with text must have a glyph for every character in the font it resolves from the
    // window's layout fonts.
    if (auto* label = dynamic_cast<dui::Label*>(&control); label && !label->text().empty()) {
      const dui::FontStyle font = label->ResolveFont(window.layout().fonts);
      EXPECT_EQ(dui::CountUnknownGlyphs(label->text(), font), 0) << label->name() << ": " << label->text();
    }
  });
  return pictures;
}

void DuiDriver::ExpectTextsFit(dui::Window& window) {
  window.ControlAt({0, 0});  // brings the layout up to date
  ForEachControl(window.root(), [&](dui::Control& control) {
    auto* label = dynamic_cast<dui::Label*>(&control);
    // Empty, word-wrapped and hidden labels are skipped.
    if (label == nullptr || label->text().empty() || label->word_wrap() || !label->IsVisibleInTree()) return;
    const dui::Size text = dui::MeasureText(label->text(), label->ResolveFont(window.layout().fonts));
    const dui::Padding& pad = label->text_padding();
    // The width must fit the rectangle less padding; a 100-wide rectangle with left and right
    // padding of 4 and 6 leaves 90.
    EXPECT_LE(text.width, label->rect().Width() - pad.left - pad.right) << label->name() << ": " << label->text();
    // Height gets 6 units of slack: a 20-high rectangle with top and bottom padding of 2 accepts
    // text up to 22 high.
    EXPECT_LE(text.height, label->rect().Height() - pad.top - pad.bottom + 6)
        << label->name() << ": " << label->text() << " (the line's spacing may overhang a little)";
  });
}

::testing::AssertionResult DuiDriver::Click(dui::Window& window, std::string_view name) {
  // Filled in by ClickPoint only when it succeeds.
  dui::Point centre;
  ::testing::AssertionResult clickable = ClickPoint(window, name, centre);
  if (!clickable) return clickable;
  // The pointer moves to the point before pressing, and press and release share the point, as a
  // real click would.
  dui::HeadlessBackend::Window& native = Native(window);
  native.PointerMove(centre);
  native.PointerPress(centre);
  native.PointerRelease(centre);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DuiDriver::ClickPoint(dui::Window& window, std::string_view name, dui::Point& centre) {
  // Every refusal names the control and the reason in the failure message.
  auto refuse = [&](const std::string& why) {
    return ::testing::AssertionFailure() << "cannot click \"" << name << "\": " << why;
  };
  if (!window.IsAlive()) return refuse("the window is not open");
  if (window.show_state() != dui::ShowState::kNormal) return refuse("the window is not shown");
  dui::Control* control = window.FindControlByName(name);
  if (control == nullptr) return refuse("there is no such control");
  // Walks up through parents to the root; the first hidden one, starting with the control itself,
  // is named.
  for (dui::Control* c = control; c != nullptr; c = c->parent()) {
    if (!c->visible()) {
      return refuse(c == control ? "it is hidden" : "its ancestor " + Describe(c) + " is hidden");
    }
  }
  // Only the control's own enabled state is checked, not its ancestors'.
  if (!control->enabled()) return refuse("it is disabled");
  // The hit-test also brings the layout up to date before the rectangle is read.
  window.ControlAt({0, 0});
  dui::Rect rect = control->rect();
  if (rect.IsEmpty()) return refuse("its rectangle " + Describe(rect) + " is empty");
  // Client area in window coordinates, from the origin to the window's size.
  dui::Rect client{0, 0, window.size().width, window.size().height};
  if (!client.Contains(rect)) {
    return refuse("its rectangle " + Describe(rect) + " is not inside the window " + Describe(client));
  }
  centre = rect.Centre();
  // Hit-testing the centre must return this very control; any other control found there, or none,
  // refuses the click.
  dui::Control* hit = window.ControlAt(centre);
  if (hit != control) {
    return refuse(fmt::format("hit-testing its centre ({},{}) finds {}", centre.x, centre.y, Describe(hit)));
  }
  return ::testing::AssertionSuccess();
}

void DuiDriver::AdvanceClock(std::chrono::milliseconds by) {
  // The target is fixed from the current time before any timer runs.
  dui::Clock::Millis target = clock_.Now() + by;
  // Runs pending messages first so timers they set are seen among the deadlines.
  loop_.RunUntilIdle();
  while (true) {
    std::optional<dui::Clock::Millis> next = loop_.NextTimerDeadline();
    // Stops when no timer is pending or the next lies past the target; a deadline equal to the
    // target still runs here.
    if (!next || *next > target) break;
    // A deadline already due runs without moving the clock back; from 1000 with by 500, timers at
    // 1200 and 1400 fire at those times, then the clock reaches 1500.
    if (*next > clock_.Now()) clock_.Set(*next);
    loop_.RunUntilIdle();
  }
  clock_.Set(target);
  loop_.RunUntilIdle();
}

std::string DuiDriver::Text(dui::Window& window, std::string_view name) {
  auto* label = window.FindControl<dui::Label>(name);
  EXPECT_NE(label, nullptr) << "no text control \"" << name << "\"";
  // A missing label records a non-fatal failure and yields an empty string.
  return label ? label->text() : std::string();
}

bool DuiDriver::Visible(dui::Window& window, std::string_view name) {
  dui::Control* control = window.FindControlByName(name);
  EXPECT_NE(control, nullptr) << "no control \"" << name << "\"";
  return control && control->IsVisibleInTree();
}

dui::Rect DuiDriver::RectOf(dui::Window& window, std::string_view name) {
  window.ControlAt({0, 0});  // brings the layout up to date
  dui::Control* control = window.FindControlByName(name);
  EXPECT_NE(control, nullptr) << "no control \"" << name << "\"";
  // A missing control yields an empty rectangle after a non-fatal failure.
  return control ? control->rect() : dui::Rect{};
}

dui::HeadlessBackend::Window& DuiDriver::Native(dui::Window& window) {
  // Precondition: the window's native object is a headless backend window.
  return static_cast<dui::HeadlessBackend::Window&>(*window.native());
}

std::filesystem::path DuiDriver::ArtefactDir() { return ZV_DUI_ARTEFACT_DIR; }

::testing::AssertionResult DuiDriver::WritePng(dui::Window& window, std::string_view file_name) {
  if (!window.IsAlive()) return ::testing::AssertionFailure() << "the window is not open";
  // Running the loop first lets pending repaints produce the frame that is written.
  loop_.RunUntilIdle();
  std::error_code error;
  // Errors land in `error` and are not checked; only the native write's result decides success.
  std::filesystem::create_directories(ArtefactDir(), error);
  std::filesystem::path path = ArtefactDir() / file_name;
  if (!Native(window).WritePng(path)) {
    return ::testing::AssertionFailure() << "no frame to write to " << path << " (is the window shown?)";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
