/*
 * Builds the status record a run publishes, turns it into JSON and publishes it: stored in the
 * install-status database under its package name, then sent on the bus. NotifyInstallStatus fills
 * the fixed fields and leaves the rest at their defaults, then calls PublishInstallState.
 */
#include "src/impl/install_state_record.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "ipc/client_type.h"
#include "ipc/ipc_packet.h"
#include "src/impl/install_states_db.h"

void to_json(nlohmann::json& json, const InstallStateRecord& record) {
  json = {{"pkgname", record.pkgname},
          {"actualPkgname", record.actualPkgname},
          {"percent", record.percent},
          {"status", record.status},
          {"completedLength", record.completedLength},
          {"totalLength", record.totalLength},
          {"downloadSpeed", record.downloadSpeed},
          {"engineProgress", record.engineProgress}};
  // Optional fields appear only when set, so an unset one is absent rather than null.
  if (record.engine_name) json["engine_name"] = *record.engine_name;
  if (record.gameType) json["gameType"] = *record.gameType;
  if (record.installing_market) json["installing_market"] = *record.installing_market;
  if (record.source) json["source"] = *record.source;
  if (record.code) json["code"] = *record.code;
  if (record.notify_source) json["notify_source"] = *record.notify_source;
}

std::string PercentText(float percent) {
  if (percent == 0.0f) return {};
  // "%f" as the C library prints it (a NaN as "nan" or "-nan"); the length is measured first, so
  // no value is cut.
  const double value = percent;
  // A null buffer with size 0 returns the length needed; 12.5 gives "12.500000", 9 characters, and
  // the buffer takes one more for snprintf's terminating NUL, trimmed by the resize.
  const int length = std::snprintf(nullptr, 0, "%f", value);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", value);
  text.resize(static_cast<size_t>(length));
  return text;
}

void NotifyInstallStatus(std::string_view status, bool download_only, std::string_view sdk_product,
                         std::string_view app_id, float percent, std::string_view completed_length,
                         std::string_view total_length) {
  InstallStateRecord record;
  // An empty sdk_product still gives the prefix with nothing after it.
  record.pkgname = download_only ? fmt::format("com.ziravizi.install.{}", sdk_product) : std::string(app_id);
  record.percent = PercentText(percent);
  record.status = status;
  record.completedLength = completed_length;
  record.totalLength = total_length;
  record.gameType = 0;
  record.installing_market = true;
  record.source = std::string(sdk_product);
  record.notify_source = 2;
  PublishInstallState(record);
}

void PublishInstallState(const InstallStateRecord& record) {
  // The dump replaces invalid UTF-8 instead of throwing, so a bad string cannot stop the publish;
  // the save result is ignored.
  const nlohmann::json json = record;
  (void)SaveInstallState(OpenInstallStatesDb(), record.pkgname,
                         json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  auto packet = std::make_shared<ipc::IpcPacket>(ipc::ClientType::kZiravIzi,
                                                 static_cast<int32_t>(ipc::MsgId::kInstallStatus), json, false);
  (void)ipc::SendPacket(packet, true);
  (void)ipc::SendPacket(packet, false);
}
