/*
 * Connects the message bus to the front-end: InitIpc registers handlers that parse each packet,
 * then reach the front-end through a shared IpcTarget holding only a weak reference, set by
 * SetIpcTarget. Unreadable packets are dropped and counted per kind for the log. In a
 * download-only run a query responder turns a matching stop query into a stop request and marks
 * the client key as handed over, which BadExit then leaves in place.
 */
#include "src/impl/install_notify.h"

#include <nlohmann/json.hpp>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "src/global_config/global_config.h"
#include "utils/logger.h"

namespace {

// The handlers' work, in functions of their own so that the log names them.
bool ReadAppStatusPacket(const ipc::IpcPacket& packet, InstallerAppInstallState& state,
                         utils::PeerLineCount& errors) {
  // A packet whose JSON does not convert returns false; the log line is written only when the
  // counter yields a note.
  try {
    state = packet.data.get<InstallerAppInstallState>();
    return true;
  } catch (const std::exception& e) {
    if (const std::optional<std::string> note = errors.Next()) {
      Log("Json parse error, please check InstallerAppInstallState, {}{}", utils::PeerText(e.what()), *note);
    }
    return false;
  }
}

bool ReadInstallCtrlPacket(const ipc::IpcPacket& packet, InstallCtrl& ctrl, utils::PeerLineCount& errors) {
  try {
    ctrl = packet.data.get<InstallCtrl>();
    return true;
  } catch (const std::exception& e) {
    if (const std::optional<std::string> note = errors.Next()) {
      Log("Json parse error, please check InstallCtrl, {}{}", utils::PeerText(e.what()), *note);
    }
    return false;
  }
}

// The stop this query asks for, when it names this installer's channel (both without one, or
// both the same) and an app id is configured.
std::optional<InstallCtrl> StopForQuery(const nlohmann::json& data) {
  QueryStopDownload query;
  try {
    // A query that does not convert yields no stop.
    query = data.get<QueryStopDownload>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const GlobalConfig& config = GlobalConfig::Instance();
  // Both channel ids unset compare equal, so a query without a channel matches an installer
  // without one; with no app id configured nothing is stopped.
  if (query.channel_id != config.channel_id || !config.app_id) return std::nullopt;
  return InstallCtrl{kStop, config.app_id, config.sdk_product};
}

}  // namespace

std::shared_ptr<IInstallNotify> IInstallNotify::IpcTarget::Lock() {
  // The mutex keeps a handler's read from racing SetIpcTarget's write.
  std::lock_guard lock(mutex);
  return front_end.lock();
}

void IInstallNotify::SetIpcTarget(const std::shared_ptr<IInstallNotify>& self) {
  std::lock_guard lock(ipc_target_->mutex);
  ipc_target_->front_end = self;
}

void IInstallNotify::InitIpc() {
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  // Each handler keeps its own copy of the shared pointer, so the IpcTarget outlives the front-end
  // for as long as the bus keeps the handler.
  std::shared_ptr<IpcTarget> target = ipc_target_;

  bus.msg_handlers().Register(static_cast<int>(ipc::MsgId::kAppStatus),
                              [target](std::shared_ptr<ipc::IpcPacket> packet) {
                                InstallerAppInstallState state;
                                // False tells the bus the packet was not handled; a vanished
                                // front-end still counts as handled.
                                if (!ReadAppStatusPacket(*packet, state, target->bad_app_states)) return false;
                                if (auto front_end = target->Lock()) front_end->OnAppStatus(state);
                                return true;
                              });
  bus.msg_handlers().Register(static_cast<int>(ipc::MsgId::kInstallCtrl),
                              [target](std::shared_ptr<ipc::IpcPacket> packet) {
                                InstallCtrl ctrl;
                                if (!ReadInstallCtrlPacket(*packet, ctrl, target->bad_controls)) return false;
                                if (auto front_end = target->Lock()) front_end->OnUserInstallCtrl(ctrl);
                                return true;
                              });

  // Only a download-only run answers stop queries.
  if (GlobalConfig::Instance().install_action != kDownloadOnly) return;
  bus.query_responders().Register(static_cast<int>(ipc::QueryId::kStopDownload),
                                  [target](const nlohmann::json& data) {
                                    if (std::optional<InstallCtrl> stop = StopForQuery(data)) {
                                      if (auto front_end = target->Lock()) {
                                        // Set before the stop is passed on, so the BadExit that
                                        // the stop leads to keeps the client key; with no
                                        // front-end nothing is marked or stopped.
                                        GlobalConfig::Instance().client_key_handed_over = true;
                                        front_end->OnUserInstallCtrl(*stop);
                                      }
                                    }
                                    // The reply is always JSON null, whether or not a stop was
                                    // made.
                                    return nlohmann::json(nullptr);
                                  });
}
