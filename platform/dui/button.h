#pragma once

#include "platform/dui/label.h"

namespace dui {

// A label that turns a press and release into a "click" notification, with a picture per state:
// normal, hot (pointer over it), pushed (pressed with the pointer over it) and disabled.
class Button : public Label {
 public:
  explicit Button(ControlHost& host);
  static constexpr std::string_view kKind = "Button";
  std::string_view KindName() const override { return kKind; }

  bool SetNormalImage(std::string_view path) { return LoadImage(path, &normal_); }
  bool SetHotImage(std::string_view path) { return LoadImage(path, &hot_); }
  bool SetPushedImage(std::string_view path) { return LoadImage(path, &pushed_); }
  bool SetDisabledImage(std::string_view path) { return LoadImage(path, &disabled_); }
  const Image& normal_image() const { return normal_; }
  const Image& hot_image() const { return hot_; }
  const Image& pushed_image() const { return pushed_; }
  const Image& disabled_image() const { return disabled_; }

  bool hot() const { return hot_state_; }
  bool pushed() const { return pushed_state_; }

  bool IsClickable() const override { return true; }
  void SetHot(bool hot) override;
  void SetPushed(bool pushed) override;
  void Activate() override;

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintSelf(PaintContext& context) override;
  // The picture of the current state; a state without its own picture uses the normal one.
  virtual const Image& StateImage() const;

 private:
  Image normal_;
  Image hot_;
  Image pushed_;
  Image disabled_;
  bool hot_state_ = false;
  bool pushed_state_ = false;
};

}  // namespace dui
