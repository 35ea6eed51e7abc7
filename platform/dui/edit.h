#pragma once

#include "platform/dui/label.h"

namespace dui {

// A read-only edit field: shows a text (a path, for example) that the user cannot type into.
class Edit final : public Label {
 public:
  using Label::Label;
  static constexpr std::string_view kKind = "Edit";
  std::string_view KindName() const override { return kKind; }
};

}  // namespace dui
