#pragma once

#include <optional>
#include <string_view>

#include "src/impl/client_update_info.h"

// What the install windows' progress texts are made of.

// The component's name in the texts; a status without a type counts as the product (type 1), a
// type without a name shows as "Other".
std::string_view ComponentName(std::optional<ComponentType> type);

// An engine status's percent as the windows show it: absent or not a number counts as 0, and it
// stays within 0 to 100.
double ShownPercent(const std::optional<double>& percent);
