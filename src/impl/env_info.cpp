/*
 * Turns an EnvInfo record into the JSON object sent as "env_info". Each of the struct's fields
 * goes under its own name, with the integer and string types the struct holds.
 */
#include "src/impl/env_info.h"

#include <nlohmann/json.hpp>

// Replaces whatever `json` held with a fresh object. nlohmann::json finds it by argument-dependent
// lookup, so `nlohmann::json j = info;` calls it. Defaults such as client_type -1 or vt_state -2
// go out as they are; no field is left out.
void to_json(nlohmann::json& json, const EnvInfo& info) {
  // nlohmann::json keeps object keys sorted, as every JSON object the installer writes.
  json = nlohmann::json{
      {"client_type", info.client_type},
      {"oem_type", info.oem_type},
      {"cpu_core_number", info.cpu_core_number},
      {"physical_memory", info.physical_memory},
      {"is_auto_pre_download", info.is_auto_pre_download},
      {"is_open_market", info.is_open_market},
      {"vt_state", info.vt_state},
      {"hyperv_state", info.hyperv_state},
      {"kendu_version", info.kendu_version},
      {"zerivivo_version", info.zerivivo_version},
      {"architecture", info.architecture},
      {"cpu_vendor", info.cpu_vendor},
      {"cpu_model", info.cpu_model},
      {"graphics_model", info.graphics_model},
      {"graphics_vendor", info.graphics_vendor},
      {"guid", info.guid},
      {"image_version", info.image_version},
      {"locale", info.locale},
      {"login_openid", info.login_openid},
      {"login_type", info.login_type},
      {"main_version", info.main_version},
      {"media_channel", info.media_channel},
      {"pelto", info.pelto},
      {"region", info.region},
      {"system_version", info.system_version},
      {"max_disk_size", info.max_disk_size},
      {"zuq_install_time", info.zuq_install_time},
      {"zuq_open_time", info.zuq_open_time},
  };
}
