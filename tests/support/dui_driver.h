#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dui/geometry.h"
#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/window.h"
#include "tests/support/fake_clock.h"

namespace testsupport {

// Drives windows of the headless backend as a user would: clicks go through hit-testing and the
// backend's input, so a hidden, disabled, covered or misplaced control cannot be clicked.
// UI thread only (the test's thread, or a scripted step of the backend).
class DuiDriver {
 public:
  DuiDriver(dui::MessageLoop& loop, FakeClock& clock) : loop_(loop), clock_(clock) {}

  // Presses and releases the pointer at the centre of the named control. Refused, naming why,
  // unless the window is open and shown, the control and its ancestors are visible, it is
  // enabled, its rectangle is not empty and lies inside the window, and hit-testing its centre
  // finds it.
  ::testing::AssertionResult Click(dui::Window& window, std::string_view name);
  // Where such a click lands, in client coordinates, after the same checks (for drivers of other
  // backends).
  static ::testing::AssertionResult ClickPoint(dui::Window& window, std::string_view name, dui::Point& centre);

  // Moves the clock forward by `by`, stopping at every timer deadline on the way and running the
  // loop there, so each timer fires at its own time.
  void AdvanceClock(std::chrono::milliseconds by);
  // Runs posted messages, due timers and repaints until nothing is left.
  void RunUntilIdle() { loop_.RunUntilIdle(); }

  // The control's state; a missing control fails the test.
  std::string Text(dui::Window& window, std::string_view name);
  bool Visible(dui::Window& window, std::string_view name);
  dui::Rect RectOf(dui::Window& window, std::string_view name);

  static dui::HeadlessBackend::Window& Native(dui::Window& window);

  // Every picture of the window's controls is present and, on a visible control, exactly the
  // size of its control, so none is stretched; every text has a glyph for each character.
  // Returns how many pictures it looked at.
  static int ExpectSharpPicturesAndKnownGlyphs(dui::Window& window);
  // Every visible text that is not word-wrapped fits in its control, inside the text padding.
  static void ExpectTextsFit(dui::Window& window);

  // Where the renders of the window tests are kept: <build dir>/artefacts/dui.
  static std::filesystem::path ArtefactDir();
  // Repaints and writes the window's frame to ArtefactDir()/<file_name>.
  ::testing::AssertionResult WritePng(dui::Window& window, std::string_view file_name);

 private:
  dui::MessageLoop& loop_;
  FakeClock& clock_;
};

}  // namespace testsupport
