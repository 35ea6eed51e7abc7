/*
 * Holds min, max and value for a progress bar. The setters clamp the value and repaint, while the
 * attributes store raw numbers in any order. FilledRect clamps again when it works out how far the
 * fore picture shows. PaintSelf clips to that rectangle before drawing the fore picture over the
 * track, then draws the text on top.
 */
#include "platform/dui/progress.h"

#include <cairo.h>

#include <algorithm>

#include "platform/dui/attribute_values.h"

namespace dui {

void Progress::SetRange(int min, int max) {
  min_ = min;
  // A max below min collapses the range to min; for example, SetRange(10, 5) gives 10..10 and the
  // value 10.
  max_ = std::max(min, max);
  value_ = std::max(min_, std::min(value_, max_));
  Invalidate();
}

void Progress::SetValue(int value) {
  value_ = std::max(min_, std::min(value, max_));
  Invalidate();
}

Rect Progress::FilledRect() const {
  Rect filled = rect();
  // An empty or reversed range, which the attributes can leave behind, fills nothing and avoids a
  // division by zero.
  if (max_ <= min_) {
    filled.right = filled.left;
  } else {
    int value = std::max(min_, std::min(value_, max_));
    // The product is widened to long long before multiplying, so width times the value offset
    // cannot overflow an int. For example, width 200, range 0..100 and value 25 give a right edge
    // 50 pixels from the left.
    filled.right = filled.left + static_cast<int>(static_cast<long long>(filled.Width()) * (value - min_) / (max_ - min_));
  }
  return filled;
}

AttributeResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min" || name == "max" || name == "value") {
    auto number = ParseInt(value);
    if (!number) return AttributeResult::kBadValue;
    // Attributes come in any order: the value is kept in range when the bar is drawn.
    (name == "min" ? min_ : name == "max" ? max_ : value_) = *number;
    return AttributeResult::kDone;
  }
  if (name == "foreimage") return LoadImage(value, &fore_) ? AttributeResult::kDone : AttributeResult::kBadValue;
  return Label::SetAttribute(name, value);
}

void Progress::PaintSelf(PaintContext& context) {
  // Calls Control's PaintSelf rather than Label's; the text is drawn last by PaintText, so it lies
  // over the fill.
  Control::PaintSelf(context);
  Rect filled = FilledRect();
  if (!filled.IsEmpty()) {
    cairo_save(context.cr);
    cairo_rectangle(context.cr, filled.left, filled.top, filled.Width(), filled.Height());
    cairo_clip(context.cr);
    // The picture is laid out over the whole bar and only the clipped part shows, so it is
    // revealed rather than stretched.
    DrawImage(context.cr, fore_, rect());
    cairo_restore(context.cr);
  }
  PaintText(context);
}

}  // namespace dui
