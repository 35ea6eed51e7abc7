#pragma once

#include "platform/dui/label.h"

namespace dui {

// A progress bar: the background picture is the track, the fore picture is drawn over the part
// from the left that the value fills, clipped (not stretched) to that part.
class Progress final : public Label {
 public:
  using Label::Label;
  static constexpr std::string_view kKind = "Progress";
  std::string_view KindName() const override { return kKind; }

  int min() const { return min_; }
  int max() const { return max_; }
  int value() const { return value_; }
  void SetRange(int min, int max);
  // Kept within the range.
  void SetValue(int value);
  bool SetForeImage(std::string_view path) { return LoadImage(path, &fore_); }
  const Image& fore_image() const { return fore_; }
  // The rectangle the fore picture shows through.
  Rect FilledRect() const;

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintSelf(PaintContext& context) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  Image fore_;
};

}  // namespace dui
