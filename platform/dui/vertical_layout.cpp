/*
 * Places the visible, non-floating children of a vertical container one under another. A first
 * pass adds up every child's vertical padding and fixed height and counts the children with no
 * fixed height; a second pass sets each child's rectangle, handing the height that is left over to
 * those children through ShareOf.
 */
#include "platform/dui/vertical_layout.h"

#include <algorithm>

namespace dui {

void VerticalLayout::LayOut(const Rect& area) {
  int taken = 0;
  int shares = 0;
  for (auto& child : children()) {
    if (!child->visible() || child->float_position()) continue;
    taken += child->padding().top + child->padding().bottom + child->fixed_height();
    if (child->fixed_height() == 0) ++shares;
  }
  // This can be negative when the fixed heights and padding exceed the area.
  int available = area.Height() - taken;
  int y = area.top;
  int shared = 0;
  for (auto& child : children()) {
    if (!child->visible() || child->float_position()) continue;
    const Padding& pad = child->padding();
    int height = child->fixed_height();
    // The last argument is true only for the last sharing child.
    if (height == 0) height = ShareOf(available, shares, ++shared == shares);
    // A fixed width wins; otherwise the child fills the area less its side padding, never below 0.
    int width = child->fixed_width() ? child->fixed_width() : std::max(0, area.Width() - pad.left - pad.right);
    Rect placed{area.left + pad.left, y + pad.top, area.left + pad.left + width, y + pad.top + height};
    child->SetRect(placed);
    y = placed.bottom + pad.bottom;
  }
}

}  // namespace dui
