#pragma once

#include "platform/dui/container.h"

namespace dui {

// Children left to right: fixed widths first, the rest shared by the children without one.
class HorizontalLayout final : public Container {
 public:
  using Container::Container;
  static constexpr std::string_view kKind = "HorizontalLayout";
  std::string_view KindName() const override { return kKind; }

 protected:
  void LayOut(const Rect& area) override;
};

}  // namespace dui
