/*
 * Lays out, paints and hit-tests children. Floating children are placed from their own offset and
 * fixed size after the subclass's layout, are painted after the others and are tested before them.
 */
#include "platform/dui/container.h"

#include <algorithm>

namespace dui {

void Container::Add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void Container::SetRect(const Rect& rect) {
  Control::SetRect(rect);
  LayOut(rect);
  for (auto& child : children_) {
    if (!child->float_position()) continue;
    Point at = *child->float_position();
    // Floating children are placed after LayOut from the float offset and the fixed size. With
    // float "20,4" and width 40, the child spans left+20 to left+60, and a fixed size of 0 gives
    // an empty rectangle.
    Rect placed{rect.left + at.x, rect.top + at.y, 0, 0};
    placed.right = placed.left + child->fixed_width();
    placed.bottom = placed.top + child->fixed_height();
    child->SetRect(placed);
  }
}

void Container::Paint(PaintContext& context, const Rect& clip) {
  if (!visible()) return;
  Control::Paint(context, clip);
  // Children are clipped to this container's rectangle as well as to the clip passed in, so a
  // child that overflows is cut off.
  Rect inner = rect().Intersect(clip);
  for (bool floating : {false, true}) {
    for (auto& child : children_) {
      if (child->float_position().has_value() == floating) child->Paint(context, inner);
    }
  }
}

Control* Container::HitTest(Point point, const Rect& clip) {
  if (!visible()) return nullptr;
  Rect inner = rect().Intersect(clip);
  if (!inner.Contains(point)) return nullptr;
  // The reverse of paint order: what was painted last is on top.
  for (bool floating : {true, false}) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if ((*it)->float_position().has_value() != floating) continue;
      if (Control* hit = (*it)->HitTest(point, inner)) return hit;
    }
  }
  return this;
}

int ShareOf(int available, int shares, bool last) {
  if (shares <= 0 || available <= 0) return 0;
  // Example: 10 pixels over 3 shares gives 3, 3 and, for the last child, 10 - 3*2 = 4.
  int share = available / shares;
  return last ? available - share * (shares - 1) : share;
}

}  // namespace dui
