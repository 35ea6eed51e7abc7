#pragma once

#include <string>

namespace utils {

// The country of the user's default locale as ISO 3166 text ("CN"), or "DEFAULT_VALUE".
std::wstring GetCountryCode();

// ISO 639 language, "-", country ("zh-CN"); each part "DEFAULT_VALUE" when unknown.
std::wstring GetLocaleName();

}  // namespace utils
