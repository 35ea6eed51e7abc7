#pragma once

#include <string>

#include "platform/dui/control.h"
#include "platform/dui/text.h"

namespace dui {

// A control that shows one text: font (an index into the window's font table), colours,
// padding around the text, alignment and word wrap. The base of the other text controls.
class Label : public Control {
 public:
  using Control::Control;
  static constexpr std::string_view kKind = "Label";
  std::string_view KindName() const override { return kKind; }

  const std::string& text() const { return text_; }
  void SetText(std::string_view text);
  int font() const { return font_; }
  void SetFont(int index);
  Argb text_colour() const { return text_colour_; }
  void SetTextColour(Argb colour);
  Argb disabled_text_colour() const { return disabled_text_colour_; }
  void SetDisabledTextColour(Argb colour);
  const Padding& text_padding() const { return text_padding_; }
  void SetTextPadding(const Padding& padding);
  HAlign halign() const { return halign_; }
  VAlign valign() const { return valign_; }
  bool word_wrap() const { return word_wrap_; }

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

  // The font this label uses from `fonts` (a default when the index has no entry).
  FontStyle ResolveFont(const FontTable& fonts) const;

 protected:
  void PaintSelf(PaintContext& context) override;
  void PaintText(PaintContext& context);
  void SetHAlign(HAlign align) { halign_ = align; }

 private:
  std::string text_;
  int font_ = 0;
  Argb text_colour_ = 0xff000000;
  Argb disabled_text_colour_ = 0xffa9a9a9;
  Padding text_padding_;
  HAlign halign_ = HAlign::kLeft;
  VAlign valign_ = VAlign::kCentre;
  bool word_wrap_ = false;
};

}  // namespace dui
