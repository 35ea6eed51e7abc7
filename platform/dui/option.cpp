/*
 * Option keeps a selected flag on top of Button and toggles it whenever the button is activated.
 * It handles the "selected" and "selectedimage" attributes itself and passes every other attribute
 * to Button. While selected, it shows the selected picture in place of the button's own.
 */
#include "platform/dui/option.h"

#include "platform/dui/attribute_values.h"

namespace dui {

void Option::SetSelected(bool selected) {
  selected_ = selected;
  Invalidate();
}

void Option::Activate() {
  Button::Activate();
  // The flip runs only after Button::Activate returns, so anything that call does still sees the
  // state from before the click.
  SetSelected(!selected_);
}

AttributeResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    auto flag = ParseBool(value);
    if (!flag) return AttributeResult::kBadValue;
    selected_ = *flag;
    return AttributeResult::kDone;
  }
  if (name == "selectedimage") {
    return LoadImage(value, &selected_image_) ? AttributeResult::kDone : AttributeResult::kBadValue;
  }
  return Button::SetAttribute(name, value);
}

const Image& Option::StateImage() const {
  // When selected but no selected picture was loaded (its path is empty), the button's usual state
  // picture is shown instead.
  if (selected_ && !selected_image_.path.empty()) return selected_image_;
  return Button::StateImage();
}

}  // namespace dui
