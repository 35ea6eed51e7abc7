/*
 * Converts the bus records InstallerAppInstallState, InstallCtrl and QueryStopDownload to and from
 * JSON through nlohmann's to_json/from_json hooks. The writers emit the required keys and add
 * optional ones only when set. Each reader checks for an object, pulls keys through the small
 * lookup helpers into a fresh local record, and moves that record into the target only at the end,
 * so a throw leaves the caller's record untouched.
 */
#include "src/impl/install_types.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ipc/ipc_packet.h"

namespace {

using nlohmann::json;

void RequireObject(const json& value) {
  if (!value.is_object()) throw std::invalid_argument("not an object");
}

// Points into `object` rather than copying, so the result lives only as long as `object`.
const json* Find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string String(const json& value, const char* key) {
  if (!value.is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
  return value.get<std::string>();
}

std::string RequireString(const json& object, const char* key) {
  const json* value = Find(object, key);
  if (value == nullptr) throw std::invalid_argument(std::string("missing key ") + key);
  return String(*value, key);
}

// An absent key leaves `field` as it was, so the record's default survives; a present key that is
// not a string throws.
void ReadOptionalString(const json& object, const char* key, std::optional<std::string>& field) {
  if (const json* value = Find(object, key)) field = String(*value, key);
}

}  // namespace

void to_json(json& out, const InstallerAppInstallState& state) {
  out = {{"app_id", state.app_id},
          {"state", state.state},
          {"progress", state.progress},
          {"is_installing_engine", state.is_installing_engine}};
  if (state.app_type) out["app_type"] = *state.app_type;
  if (state.engine_name) out["engine_name"] = *state.engine_name;
}

void from_json(const json& in, InstallerAppInstallState& state) {
  RequireObject(in);
  InstallerAppInstallState read;
  read.app_id = RequireString(in, "app_id");
  read.state = RequireString(in, "state");
  read.progress = RequireString(in, "progress");
  // Checked by hand because no boolean helper exists; a missing key throws even though the field
  // defaults to true.
  const json* installing = Find(in, "is_installing_engine");
  if (installing == nullptr) throw std::invalid_argument("missing key is_installing_engine");
  if (!installing->is_boolean()) throw std::invalid_argument("not a boolean: is_installing_engine");
  read.is_installing_engine = installing->get<bool>();
  // A missing app_type keeps the default 0 rather than empty, and a missing engine_name keeps "",
  // so both come back set.
  if (Find(in, "app_type") != nullptr) read.app_type = ipc::ReadInt32(in, "app_type");
  ReadOptionalString(in, "engine_name", read.engine_name);
  state = std::move(read);
}

void to_json(json& out, const InstallCtrl& ctrl) {
  out = {{"code", ctrl.code}};
  if (ctrl.app_id) out["app_id"] = *ctrl.app_id;
  if (ctrl.source) out["source"] = *ctrl.source;
}

void from_json(const json& in, InstallCtrl& ctrl) {
  RequireObject(in);
  InstallCtrl read;
  read.code = ipc::ReadInt32(in, "code");
  ReadOptionalString(in, "app_id", read.app_id);
  ReadOptionalString(in, "source", read.source);
  ctrl = std::move(read);
}

void to_json(json& out, const QueryStopDownload& query) {
  // An unset channel_id writes {} rather than null, which the reader's RequireObject accepts.
  out = json::object();
  if (query.channel_id) out["channel_id"] = *query.channel_id;
}

void from_json(const json& in, QueryStopDownload& query) {
  RequireObject(in);
  QueryStopDownload read;
  if (Find(in, "channel_id") != nullptr) read.channel_id = ipc::ReadUint64(in, "channel_id");
  query = read;
}
