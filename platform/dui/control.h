#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dui/font.h"
#include "platform/dui/geometry.h"
#include "platform/dui/picture.h"

typedef struct _cairo cairo_t;

// The base of every control. Controls belong to one window and are used on its UI thread only.
namespace dui {

class Container;
class Control;

// What a control needs from the window that holds it.
class ControlHost {
 public:
  virtual ~ControlHost() = default;
  virtual void InvalidateControls() = 0;
  virtual PictureResult LoadPicture(std::string_view path) = 0;
  virtual void NotifyClick(Control& sender) = 0;
};

struct PaintContext {
  cairo_t* cr;
  const FontTable& fonts;
};

// A picture as a control holds it: the path it was given and what it drew from (nothing when
// the picture is missing).
struct Image {
  std::string path;
  std::shared_ptr<const Picture> picture;
};

// Draws `image` stretched over `rect`.
void DrawImage(cairo_t* cr, const Image& image, const Rect& rect);

// The outcome of setting one layout attribute.
enum class AttributeResult { kDone, kUnknown, kBadValue };

class Control {
 public:
  explicit Control(ControlHost& host) : host_(host) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  static constexpr std::string_view kKind = "Control";
  // "Label", "Button", ...: the element name of the kind in a layout.
  virtual std::string_view KindName() const = 0;

  const std::string& name() const { return name_; }

  // Fixed size; 0 takes a share of the space the parent has left.
  int fixed_width() const { return fixed_width_; }
  int fixed_height() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  const Padding& padding() const { return padding_; }
  void SetPadding(const Padding& padding);
  bool visible() const { return visible_; }
  void SetVisible(bool visible);
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // A floating control sits at this offset inside its parent, over the laid-out children, and
  // takes no space from them.
  const std::optional<Point>& float_position() const { return float_position_; }

  const Image& bk_image() const { return bk_image_; }
  // Empty clears it. A picture that cannot be used keeps the previous one (false, logged).
  bool SetBkImage(std::string_view path);

  Container* parent() const { return parent_; }
  // This control and every ancestor are visible.
  bool IsVisibleInTree() const;
  // The rectangle the parent's layout gave this control, in window coordinates.
  const Rect& rect() const { return rect_; }
  virtual void SetRect(const Rect& rect);

  // Paints this control (and its children) clipped to `clip` and to its own rectangle.
  virtual void Paint(PaintContext& context, const Rect& clip);
  // The topmost visible control at `point` within `clip`, or nullptr.
  virtual Control* HitTest(Point point, const Rect& clip);

  // Controls that turn press and release into a click.
  virtual bool IsClickable() const { return false; }
  virtual void SetHot(bool) {}
  virtual void SetPushed(bool) {}
  // A press and release on this control: the click notification and its effect.
  virtual void Activate() {}

  // Applies one layout attribute.
  virtual AttributeResult SetAttribute(std::string_view name, std::string_view value);

 protected:
  virtual void PaintSelf(PaintContext& context);
  void Invalidate() { host_.InvalidateControls(); }
  // Loads a picture for one of this control's image slots; false (logged) keeps the slot.
  bool LoadImage(std::string_view path, Image* slot);
  ControlHost& host() { return host_; }

 private:
  friend class Container;

  ControlHost& host_;
  Container* parent_ = nullptr;
  std::string name_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  Padding padding_;
  bool visible_ = true;
  bool enabled_ = true;
  std::optional<Point> float_position_;
  Image bk_image_;
  Rect rect_;
};

}  // namespace dui
