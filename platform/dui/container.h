#pragma once

#include <memory>
#include <vector>

#include "platform/dui/control.h"

namespace dui {

// A control that holds children: lays them out in its rectangle, paints and hit-tests them in
// order, floating children last (on top).
class Container : public Control {
 public:
  using Control::Control;
  static constexpr std::string_view kKind = "Container";

  void Add(std::unique_ptr<Control> child);
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

  void SetRect(const Rect& rect) override;
  void Paint(PaintContext& context, const Rect& clip) override;
  Control* HitTest(Point point, const Rect& clip) override;

 protected:
  // Places the visible children that do not float inside `area`.
  virtual void LayOut(const Rect& area) = 0;

 private:
  std::vector<std::unique_ptr<Control>> children_;
};

// Splits `available` pixels between `shares` children: the last one takes the remainder, so the
// children fill the space exactly. Never negative.
int ShareOf(int available, int shares, bool last);

}  // namespace dui
