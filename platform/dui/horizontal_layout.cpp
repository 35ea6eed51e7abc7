/*
 * Places visible, non-floating children left to right in two passes: the first sums paddings and
 * fixed widths and counts the children without a width, the second gives each of those a share of
 * the remaining width through ShareOf, flagging the last one.
 */
#include "platform/dui/horizontal_layout.h"

#include <algorithm>

namespace dui {

void HorizontalLayout::LayOut(const Rect& area) {
  int taken = 0;
  int shares = 0;
  for (auto& child : children()) {
    if (!child->visible() || child->float_position()) continue;
    taken += child->padding().left + child->padding().right + child->fixed_width();
    if (child->fixed_width() == 0) ++shares;
  }
  int available = area.Width() - taken;
  int x = area.left;
  int shared = 0;
  for (auto& child : children()) {
    if (!child->visible() || child->float_position()) continue;
    const Padding& pad = child->padding();
    int width = child->fixed_width();
    if (width == 0) width = ShareOf(available, shares, ++shared == shares);
    // Without a fixed height a child fills the area's height less its vertical padding, never
    // below zero.
    int height = child->fixed_height() ? child->fixed_height() : std::max(0, area.Height() - pad.top - pad.bottom);
    Rect placed{x + pad.left, area.top + pad.top, x + pad.left + width, area.top + pad.top + height};
    child->SetRect(placed);
    x = placed.right + pad.right;
  }
}

}  // namespace dui
