/*
 * Reads named fields out of the install configuration's JSON text, parsing it again on every call
 * and never throwing. InstallSourceField hands back a top-level field re-serialized as compact
 * JSON, and the apk channel is found by parsing that extra_info text once more.
 */
#include "src/tool/install_source.h"

#include <nlohmann/json.hpp>

#include "src/global_config/global_config.h"

namespace {

// `text` parsed, or a discarded value when it is not JSON.
nlohmann::json Parse(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

std::string InstallSourceField(const char* field) {
  const std::string& source = GlobalConfig::Instance().install_source;
  if (source.empty()) return {};
  const nlohmann::json parsed = Parse(source);
  if (!parsed.is_object() || !parsed.contains(field)) return {};
  // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
  return parsed[field].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string GetInstallSourceReportInfo() { return InstallSourceField("report_info"); }

std::string GetInstallSourceExtraInfo() { return InstallSourceField("extra_info"); }

std::string GetInstallSourceApkChannel() {
  const std::string extra_info = GetInstallSourceExtraInfo();
  if (extra_info.empty()) return {};
  // extra_info arrives as JSON text, so it parses to an object only when it was an object in the
  // install text; a string value parses back to a string and yields no channel.
  const nlohmann::json parsed = Parse(extra_info);
  if (!parsed.is_object()) return {};
  const auto channel = parsed.find("apk_channel");
  if (channel == parsed.end() || !channel->is_string()) return {};
  return channel->get<std::string>();
}
