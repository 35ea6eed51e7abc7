/*
 * Draws a button from one of four pictures chosen by its enabled, pushed and hot state, and passes
 * activation to the host as a click. SetHot and SetPushed repaint only on an actual change. The
 * four image attributes are handled here, and every other name falls through to Label.
 */
#include "platform/dui/button.h"

namespace dui {

Button::Button(ControlHost& host) : Label(host) { SetHAlign(HAlign::kCentre); }

void Button::SetHot(bool hot) {
  if (hot_state_ == hot) return;
  hot_state_ = hot;
  Invalidate();
}

void Button::SetPushed(bool pushed) {
  if (pushed_state_ == pushed) return;
  pushed_state_ = pushed;
  Invalidate();
}

void Button::Activate() { host().NotifyClick(*this); }

AttributeResult Button::SetAttribute(std::string_view name, std::string_view value) {
  Image* slot = name == "normalimage"     ? &normal_
                : name == "hotimage"      ? &hot_
                : name == "pushedimage"   ? &pushed_
                : name == "disabledimage" ? &disabled_
                                          : nullptr;
  if (slot == nullptr) return Label::SetAttribute(name, value);
  return LoadImage(value, slot) ? AttributeResult::kDone : AttributeResult::kBadValue;
}

const Image& Button::StateImage() const {
  const Image* image = &normal_;
  // Disabled outranks pushed, and pushed outranks hot. A slot never given a path falls back to
  // normal, but a path whose file was missing draws nothing.
  if (!enabled()) image = &disabled_;
  else if (pushed_state_) image = &pushed_;
  else if (hot_state_) image = &hot_;
  return image->path.empty() ? normal_ : *image;
}

void Button::PaintSelf(PaintContext& context) {
  Control::PaintSelf(context);
  DrawImage(context.cr, StateImage(), rect());
  PaintText(context);
}

}  // namespace dui
