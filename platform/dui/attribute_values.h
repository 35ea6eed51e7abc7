#pragma once

#include <optional>
#include <string_view>

#include "platform/dui/geometry.h"

// Parsers of layout attribute values. Each accepts exactly its form, else nullopt.
namespace dui {

std::optional<int> ParseInt(std::string_view text);            // "12" (not negative)
std::optional<bool> ParseBool(std::string_view text);          // "true" or "false"
std::optional<Size> ParseSize(std::string_view text);          // "664,480"
std::optional<Point> ParsePoint(std::string_view text);        // "20,4"
std::optional<Padding> ParsePadding(std::string_view text);    // "32,8,32,0"
std::optional<Argb> ParseColour(std::string_view text);        // "#ff0080ff" or "0xff0080ff"

}  // namespace dui
