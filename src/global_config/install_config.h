#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The install configuration: the settings that the distributor gives the installer as a JSON
// object (appended to the executable or passed with "from-source"). Every field holds its
// built-in default from construction on and is never emptied; the field names are the JSON keys.
// The enumerations are kept as their 32-bit values.
struct InstallConfig {
  std::optional<uint64_t> channel_id = 2000;
  std::optional<uint64_t> build_id = 0;
  std::optional<std::string> source_trace = std::string();
  std::optional<std::string> version = std::string("1.0.0.0");
  std::optional<int32_t> client_type = -1;  // enumeration
  std::optional<std::string> zerivivo_main_version = std::string("1.0.0.0");
  std::optional<int32_t> app_type = 0;  // enumeration
  std::optional<std::string> app_id = std::string();
  std::optional<std::string> display_name = std::string();
  std::optional<int32_t> auto_start_market = 1;
  std::optional<int32_t> create_desktop_link = 1;
  std::optional<int32_t> create_start_menu_link = 1;
  std::optional<int32_t> create_service = 1;
  std::optional<int32_t> show_tray_icon = 1;
  std::optional<std::string> client_pseudo_protocol = std::string();
  std::optional<std::vector<std::string>> carousel_image_url = std::vector<std::string>();
  std::optional<int32_t> install_mode = 0;     // enumeration; 2 selects the silent front-end
  std::optional<int32_t> pullup_type = 1;      // enumeration
  std::optional<int32_t> app_pullup_type = 0;  // enumeration
  std::optional<int32_t> install_priority = 0; // enumeration
};

// Reads the keys of `value` that name a field, in field order, into `config`, which keeps its
// values for absent keys; a value that is not a JSON object sets nothing. Conversions:
//   channel_id, build_id: integer or floating number (truncated toward zero);
//   enumerations: integer or floating number, not a boolean;
//   the other integers: integer, floating number or boolean (true 1, false 0);
//   texts: string; carousel_image_url: array of strings.
// Any other JSON type throws nlohmann::json::type_error; a floating number whose whole part the
// field cannot hold throws nlohmann::json::out_of_range. Fields read before the throw keep their
// new values, so callers read into a fresh record.
void from_json(const nlohmann::json& value, InstallConfig& config);

// Writes every field that holds a value under its key (unsigned numbers for the two ids,
// signed ones for the 32-bit fields).
void to_json(nlohmann::json& out, const InstallConfig& config);
