#include "utils/locale.h"

#include <cstdlib>
#include <string_view>

#include "utils/text.h"

namespace utils {
namespace {

constexpr std::wstring_view kDefaultValue = L"DEFAULT_VALUE";

// The user's locale name as the environment gives it ("zh_CN.UTF-8@variant"): LC_ALL first,
// then LANG, as the C library resolves the default locale.
std::string_view UserLocale() {
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// "ll_CC.codeset@modifier" -> language ll, country CC; the C and POSIX locales have neither.
void SplitLocale(std::string_view locale, std::string_view& language, std::string_view& country) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return;
  const size_t underscore = locale.find('_');
  language = locale.substr(0, underscore);
  if (underscore != std::string_view::npos) country = locale.substr(underscore + 1);
}

std::wstring OrDefault(std::string_view part) {
  return part.empty() ? std::wstring(kDefaultValue) : Utf8ToWide(part);
}

}  // namespace

std::wstring GetCountryCode() {
  std::string_view language, country;
  SplitLocale(UserLocale(), language, country);
  return OrDefault(country);
}

std::wstring GetLocaleName() {
  std::string_view language, country;
  SplitLocale(UserLocale(), language, country);
  return OrDefault(language) + L"-" + GetCountryCode();
}

}  // namespace utils
