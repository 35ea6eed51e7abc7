#pragma once

#include "platform/dui/button.h"

namespace dui {

// A button with a selected state that flips on each click. The click notification goes out
// before the flip, so the sink still sees the old state.
class Option final : public Button {
 public:
  using Button::Button;
  static constexpr std::string_view kKind = "Option";
  std::string_view KindName() const override { return kKind; }

  bool selected() const { return selected_; }
  void SetSelected(bool selected);
  bool SetSelectedImage(std::string_view path) { return LoadImage(path, &selected_image_); }
  const Image& selected_image() const { return selected_image_; }

  void Activate() override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  const Image& StateImage() const override;

 private:
  bool selected_ = false;
  Image selected_image_;
};

}  // namespace dui
