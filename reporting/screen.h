#pragma once

#include <optional>
#include <string>

// The primary screen, for the "resolution" and "dpi" report parameters.
namespace reporting {

struct ScreenFacts {
  int width = 0;  // pixels
  int height = 0;
  // Logical pixels per inch, the user's scaling setting: the same for both axes on every
  // desktop there is, so their ratio is 1.00 as a rule.
  float logical_dpi_x = 0;
  float logical_dpi_y = 0;
};

// The default screen of the X display that DISPLAY names; its logical resolution is the
// "Xft.dpi" resource when the desktop sets one, else the 96 dots per inch X assumes. Empty
// without a display.
std::optional<ScreenFacts> QueryScreen();

// "<width>x<height>", "0x0" without a screen.
std::string ResolutionText(const std::optional<ScreenFacts>& screen);

// The horizontal logical resolution divided by the vertical one, with two decimals; "0.00"
// without a screen.
std::string DpiText(const std::optional<ScreenFacts>& screen);

}  // namespace reporting
