#pragma once

#include <string_view>

// An app id that may become a path part or a command-line value: 1 to 128 ASCII letters, digits,
// ".", "_" or "-", and neither "." nor "..". Install configurations come from outside, so an id
// failing this is used nowhere.
bool IsValidAppId(std::string_view app_id);
