/*
 * Label keeps its text, font index, colours, padding and alignment. Each setter stores its value
 * and calls Invalidate, while SetAttribute, used when a layout is built, stores values without
 * invalidating. Painting draws the base control first and then the text inside the rect shrunk by
 * the text padding.
 */
#include "platform/dui/label.h"

#include "platform/dui/attribute_values.h"

namespace dui {

void Label::SetText(std::string_view text) {
  text_ = text;
  Invalidate();
}

void Label::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void Label::SetTextColour(Argb colour) {
  text_colour_ = colour;
  Invalidate();
}

void Label::SetDisabledTextColour(Argb colour) {
  disabled_text_colour_ = colour;
  Invalidate();
}

void Label::SetTextPadding(const Padding& padding) {
  text_padding_ = padding;
  Invalidate();
}

FontStyle Label::ResolveFont(const FontTable& fonts) const {
  // A negative or out-of-range index gives a default FontStyle instead of failing; for example,
  // index 3 with a two-font table.
  if (font_ >= 0 && static_cast<size_t>(font_) < fonts.size()) return fonts[font_];
  return FontStyle{};
}

AttributeResult Label::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "text") {
    text_ = value;
  } else if (name == "font") {
    auto index = ParseInt(value);
    if (!index) return AttributeResult::kBadValue;
    font_ = *index;
  } else if (name == "textcolor" || name == "disabledtextcolor") {
    auto colour = ParseColour(value);
    if (!colour) return AttributeResult::kBadValue;
    (name == "textcolor" ? text_colour_ : disabled_text_colour_) = *colour;
  } else if (name == "textpadding") {
    auto padding = ParsePadding(value);
    if (!padding) return AttributeResult::kBadValue;
    text_padding_ = *padding;
  } else if (name == "align") {
    if (value == "left") halign_ = HAlign::kLeft;
    else if (value == "center") halign_ = HAlign::kCentre;
    else if (value == "right") halign_ = HAlign::kRight;
    else return AttributeResult::kBadValue;
  } else if (name == "valign") {
    if (value == "top") valign_ = VAlign::kTop;
    else if (value == "center") valign_ = VAlign::kCentre;
    else return AttributeResult::kBadValue;
  } else if (name == "wordwrap") {
    auto flag = ParseBool(value);
    if (!flag) return AttributeResult::kBadValue;
    word_wrap_ = *flag;
  } else {
    // Names not handled here go to Control::SetAttribute, whose result is returned unchanged.
    return Control::SetAttribute(name, value);
  }
  return AttributeResult::kDone;
}

void Label::PaintSelf(PaintContext& context) {
  Control::PaintSelf(context);
  PaintText(context);
}

void Label::PaintText(PaintContext& context) {
  const Rect& r = rect();
  Rect box{r.left + text_padding_.left, r.top + text_padding_.top, r.right - text_padding_.right,
           r.bottom - text_padding_.bottom};
  // The colour is chosen from enabled() at each paint, so no setter call is needed when the
  // enabled state changes.
  TextStyle style{ResolveFont(context.fonts), enabled() ? text_colour_ : disabled_text_colour_, halign_, valign_,
                  word_wrap_};
  DrawText(context.cr, box, text_, style);
}

}  // namespace dui
