#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "src/impl/client_update_info.h"
#include "src/impl/env_info.h"

// The body of the client-update request.
struct ClientUpdateRequest {
  std::string guid;  // the reporting device id
  int32_t scene = 2;
  uint32_t supply_channel = 0;  // the configured channel id's low 32 bits
  int32_t oem_type = 0;
  EnvInfo env_info;
};

// Writes "env_info", "guid", "oem_type", "scene" and "supply_channel" (unsigned).
void to_json(nlohmann::json& json, const ClientUpdateRequest& request);

// The request the installer sends now: the device id, the configured channel and a fresh
// environment record.
ClientUpdateRequest MakeClientUpdateRequest();

// Path of the client-update service.
inline constexpr char kClientUpdatePath[] = "/v3/pczuq_client_update";

// Asks the client-update service for the client's component list: the libcurl client first,
// once more over WinHTTP when that fails. Empty on any failure, with GlobalConfig's error_code
// (1: both posts failed, 6: the answer is not a usable list) and detail codes set and the cause
// logged as the install run expects. Blocks for both posts; called on the install task thread.
// Needs ClientPaths::Init.
std::optional<ClientUpdateInfo> RequestClientUpdateInfo();
