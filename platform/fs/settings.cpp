/*
 * Turns the ZERIVIVO_* environment variables into a Settings value; ReadSettingsFromEnvironment
 * reads them on every call, while CurrentSettings reads them once and returns that same object
 * afterwards.
 */
#include "platform/fs/settings.h"

#include <cstdlib>

namespace platform::fs {
namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

Settings ReadSettingsFromEnvironment() {
  Settings settings;
  if (auto root = Variable("ZERIVIVO_ROOT")) settings.root = *root;
  settings.service_base = Variable("ZERIVIVO_SERVICE_BASE");
  settings.report_addr = Variable("ZERIVIVO_REPORT_ADDR").value_or(kDefaultReportAddr);
  if (auto ca = Variable("ZERIVIVO_CA_FILE")) settings.ca_file = *ca;
  if (auto key = Variable("ZERIVIVO_REPORT_PUBKEY")) settings.report_pubkey = *key;
  return settings;
}

// The function-local static is initialized once, in a thread-safe way, so changes made to the
// environment later in the process are not seen.
const Settings& CurrentSettings() {
  static const Settings settings = ReadSettingsFromEnvironment();
  return settings;
}

}  // namespace platform::fs
