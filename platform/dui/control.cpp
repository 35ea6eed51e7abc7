/*
 * Holds the state that every control shares: fixed size, padding, visibility, enabling, floating
 * offset and background picture, and each setter asks the host to redraw. Painting clips to the
 * intersection of the control's rectangle and the caller's clip before calling the overridable
 * PaintSelf, and hit-testing uses the same intersection. Layout attributes are parsed here, and
 * unknown names return kUnknown. Subclasses such as Button handle their own names first and pass
 * the rest down.
 */
#include "platform/dui/control.h"

#include <cairo.h>

#include "platform/dui/attribute_values.h"
#include "platform/dui/container.h"
#include "platform/dui/log.h"

namespace dui {

void DrawImage(cairo_t* cr, const Image& image, const Rect& rect) {
  if (!image.picture || rect.IsEmpty()) return;
  Size size = image.picture->size();
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr);
  cairo_translate(cr, rect.left, rect.top);
  // Scales the picture's own size onto the rectangle, so a 16x16 picture in a 32x16 rectangle is
  // doubled horizontally only. The clip keeps the filtered edges inside the rectangle.
  cairo_scale(cr, static_cast<double>(rect.Width()) / size.width, static_cast<double>(rect.Height()) / size.height);
  cairo_set_source_surface(cr, image.picture->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Control::SetFixedWidth(int width) {
  fixed_width_ = width;
  Invalidate();
}

void Control::SetFixedHeight(int height) {
  fixed_height_ = height;
  Invalidate();
}

void Control::SetPadding(const Padding& padding) {
  padding_ = padding;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  visible_ = visible;
  Invalidate();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  // A disabled control drops its hot and pushed states, so that enabling it again does not show a
  // stale pressed look.
  if (!enabled) {
    SetHot(false);
    SetPushed(false);
  }
  Invalidate();
}

bool Control::SetBkImage(std::string_view path) { return LoadImage(path, &bk_image_); }

bool Control::LoadImage(std::string_view path, Image* slot) {
  if (path.empty()) {
    *slot = {};
    Invalidate();
    return true;
  }
  PictureResult result = host_.LoadPicture(path);
  // A missing picture is still accepted: the slot keeps the path with no picture and draws
  // nothing. Any other error leaves the slot as it was.
  if (result.error != PictureError::kNone && result.error != PictureError::kMissing) {
    Log("control \"{}\": keeps its picture \"{}\" in place of \"{}\"", name_, slot->path, path);
    return false;
  }
  *slot = {std::string(path), result.picture};
  Invalidate();
  return true;
}

bool Control::IsVisibleInTree() const {
  // Walks up the parent_ links that Container::Add sets. For a control never added, only its own
  // flag counts.
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetRect(const Rect& rect) { rect_ = rect; }

void Control::Paint(PaintContext& context, const Rect& clip) {
  if (!visible_) return;
  Rect area = rect_.Intersect(clip);
  if (area.IsEmpty()) return;
  cairo_save(context.cr);
  cairo_rectangle(context.cr, area.left, area.top, area.Width(), area.Height());
  cairo_clip(context.cr);
  PaintSelf(context);
  cairo_restore(context.cr);
}

void Control::PaintSelf(PaintContext& context) { DrawImage(context.cr, bk_image_, rect_); }

Control* Control::HitTest(Point point, const Rect& clip) {
  if (!visible_ || !rect_.Intersect(clip).Contains(point)) return nullptr;
  return this;
}

// Apart from bkimage, attributes write the fields directly, without Invalidate as the setters do.
// A value that fails to parse leaves its field unchanged.
AttributeResult Control::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    if (value.empty()) return AttributeResult::kBadValue;
    name_ = value;
  } else if (name == "width" || name == "height") {
    auto size = ParseInt(value);
    if (!size) return AttributeResult::kBadValue;
    (name == "width" ? fixed_width_ : fixed_height_) = *size;
  } else if (name == "padding") {
    auto padding = ParsePadding(value);
    if (!padding) return AttributeResult::kBadValue;
    padding_ = *padding;
  } else if (name == "visible" || name == "enabled") {
    auto flag = ParseBool(value);
    if (!flag) return AttributeResult::kBadValue;
    (name == "visible" ? visible_ : enabled_) = *flag;
  } else if (name == "float") {
    auto position = ParsePoint(value);
    if (!position) return AttributeResult::kBadValue;
    float_position_ = *position;
  } else if (name == "bkimage") {
    if (!SetBkImage(value)) return AttributeResult::kBadValue;
  } else {
    return AttributeResult::kUnknown;
  }
  return AttributeResult::kDone;
}

}  // namespace dui
