#pragma once

#include "platform/dui/container.h"

namespace dui {

// Children top to bottom: fixed heights first, the rest shared by the children without one.
class VerticalLayout final : public Container {
 public:
  using Container::Container;
  static constexpr std::string_view kKind = "VerticalLayout";
  std::string_view KindName() const override { return kKind; }

 protected:
  void LayOut(const Rect& area) override;
};

}  // namespace dui
