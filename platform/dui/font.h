#pragma once

#include <string>
#include <vector>

namespace dui {

// One entry of a window's font table; controls name fonts by their index in the table.
struct FontStyle {
  std::string family;
  int pixel_size = 12;
  bool bold = false;
};

using FontTable = std::vector<FontStyle>;

}  // namespace dui
