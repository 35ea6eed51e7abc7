/*
 * Opens the X display for each query, reads the default screen's pixel size and the logical DPI
 * from its resource database, closes the display, and turns the result into the report's text.
 */
#include "reporting/screen.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace reporting {
namespace {

constexpr float kDefaultDpi = 96.0F;

// "Xft.dpi:\t144" in the resource database text of the display.
float LogicalDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return kDefaultDpi;
  std::string_view text(resources);
  constexpr std::string_view kName = "Xft.dpi:";
  for (size_t at = 0; at < text.size();) {
    // On the last line without a newline, find gives npos, and min clamps it to the end of the
    // text.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(kName)) {
      // Example: "Xft.dpi:\t144" leaves "\t144", which strtof reads past the tab as 144; text that
      // is no positive number falls back to 96.
      const float dpi = std::strtof(std::string(line.substr(kName.size())).c_str(), nullptr);
      return dpi > 0 ? dpi : kDefaultDpi;
    }
    at = end + 1;
  }
  return kDefaultDpi;
}

}  // namespace

std::optional<ScreenFacts> QueryScreen() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const int screen = DefaultScreen(display);
  const float dpi = LogicalDpi(display);
  // Both axes get the one value, so DpiText gives "1.00" for any screen that is found.
  const ScreenFacts facts{DisplayWidth(display, screen), DisplayHeight(display, screen), dpi, dpi};
  XCloseDisplay(display);
  return facts;
}

std::string ResolutionText(const std::optional<ScreenFacts>& screen) {
  return screen ? fmt::format("{}x{}", screen->width, screen->height) : "0x0";
}

std::string DpiText(const std::optional<ScreenFacts>& screen) {
  if (!screen) return "0.00";
  return fmt::format("{:.2f}", screen->logical_dpi_x / screen->logical_dpi_y);
}

}  // namespace reporting
