/*
 * Maps an engine status's component type and percent to the name and number the install windows
 * show.
 */
#include "src/wrapper/progress_texts.h"

#include <algorithm>
#include <cmath>
#include <iterator>

std::string_view ComponentName(std::optional<ComponentType> type) {
  static constexpr std::string_view kNames[] = {"Other",           "Pavoli组件", "虚拟化组件",  "Android子系统",
                                                "Lisko小程序组件", "云游戏组件", "XK小程序组件"};
  const int index = type.value_or(kComponentProduct);
  // An index outside the seven-entry table, negatives included, falls back to the kComponentOther
  // entry.
  return index >= 0 && index < static_cast<int>(std::size(kNames)) ? kNames[index] : kNames[kComponentOther];
}

double ShownPercent(const std::optional<double>& percent) {
  const double value = percent.value_or(0.0);
  // NaN and infinities become 0; otherwise 120 shows as 100 and -5 as 0.
  return std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
}
