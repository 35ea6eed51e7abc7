#include "ipc/ipc_handler.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "ipc/ipc_manager.h"
#include "ipc/ipc_query.h"
#include "ipc/shm_channel.h"

namespace ipc {
namespace {

// Each filter gives the reason to drop the packet, or nothing.
using Reason = std::optional<std::string_view>;

uint64_t OwnProcessId() { return static_cast<uint64_t>(getpid()); }

Reason FilterTargetClient(const IpcPacket& packet) {
  if (packet.to != IpcManager::Instance().client_type()) return "Target client not matched.";
  return std::nullopt;
}

Reason FilterTargetPid(const IpcPacket& packet) {
  if (!packet.to_process_id ||
      (*packet.to_process_id != 0 && *packet.to_process_id != OwnProcessId())) {
    return "Target pid not matched.";
  }
  return std::nullopt;
}

Reason FilterSelfMessage(const IpcPacket& packet) {
  if (packet.handle_self_ipc.value_or(false)) return std::nullopt;
  if (packet.from_process_id && *packet.from_process_id == OwnProcessId()) {
    return "Skip self ipc message.";
  }
  return std::nullopt;
}

bool Stopped() { return IpcManager::Instance().stopped(); }

}  // namespace

bool Filtered(const std::shared_ptr<IpcPacket>& packet) {
  // The reasons are not written anywhere: the bus keeps no log.
  return FilterTargetClient(*packet) || FilterTargetPid(*packet) || FilterSelfMessage(*packet);
}

void IpcMsgHandler::Handle(const std::shared_ptr<IpcPacket>& packet) {
  if (Filtered(packet)) return;
  if (packet->response_channel && !packet->response_channel->empty()) {
    IpcManager::Instance().query_responders().Handle(packet);
    return;
  }
  std::optional<Handler> handler = table_.Find(packet->msg_id);
  if (!handler) return;
  // A handler that throws loses only its own packet.
  threads_.Start([handler = std::move(*handler), packet] { (void)handler(packet); }, Stopped);
}

void IpcQueryResponser::Handle(const std::shared_ptr<IpcPacket>& packet) {
  // Checked before anything is made from it: the name comes from another process.
  if (!packet->response_channel || !IsValidResponseChannel(*packet->response_channel)) return;
  QueryData query;
  try {
    query = ParseQueryData(packet->data);
  } catch (const std::exception&) {
    return;
  }
  std::optional<Responder> responder = table_.Find(query.query_id);
  if (!responder) return;
  // A responder that throws loses only its own query; the querier sees no answer.
  threads_.Start([responder = std::move(*responder), packet,
                  data = std::move(query.data)] { Reply(responder, packet, data); },
                 Stopped);
}

void IpcQueryResponser::Reply(const Responder& responder, const std::shared_ptr<IpcPacket>& packet,
                              const nlohmann::json& data) {
  // The querier's elevation chose both the "uac" of its request and its listening namespace.
  const bool global = packet->uac.value_or(true);
  shm_channel handle;
  handle.connect(*packet->response_channel, global, shm_channel::sender);
  if (Stopped()) return;
  const std::string text =
      responder(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  handle.send(text.c_str(), text.size() + 1, 0);
}

}  // namespace ipc
