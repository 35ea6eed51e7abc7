/*
 * Handles the querier's side of request and answer. A query packet carries {"query_id", "data"}
 * and the name of a fresh response channel. IsValidResponseChannel checks that name, which reaches
 * responders from another process, against character rules and against every named object a
 * channel of that name opens in either namespace. QueryRaw listens on the response channel before
 * it sends the request, then polls until an answer, the deadline or a stop.
 */
#include "ipc/ipc_query.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ipc/bounded_json.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "ipc/ipc_receiver.h"
#include "ipc/names.h"
#include "ipc/shm_channel.h"
#include "platform/named/names.h"
#include "utils/elevation.h"
#include "utils/guid.h"
#include "utils/processes.h"
#include "utils/text.h"

namespace ipc {
namespace {

// Every named object that a channel called `channel` opens in the given namespace.
std::vector<std::string> ChannelObjectNames(std::string_view channel, bool global) {
  // The ring and the message counter get namespaced system names; each of the three waiters adds
  // four names, only its condition count namespaced: 2 + 3 × 4 = 14 names.
  std::vector<std::string> objects = {
      names::system_name(names::ring(channel), global),
      names::system_name(names::message_counter(channel), global),
  };
  for (const std::string& waiter : {names::connection_waiter(channel), names::write_waiter(channel),
                                    names::read_waiter(channel)}) {
    const std::string condition = names::waiter_condition(waiter);
    objects.push_back(names::waiter_lock(waiter));
    objects.push_back(names::condition_semaphore(condition));
    objects.push_back(names::condition_lock(condition));
    objects.push_back(names::system_name(names::condition_count(condition), global));
  }
  return objects;
}

}  // namespace

nlohmann::json MakeQueryData(int32_t query_id, const nlohmann::json& data) {
  // For example, 7 and {"a":1} give {"query_id":7,"data":{"a":1}}.
  return {{"query_id", query_id}, {"data", data}};
}

QueryData ParseQueryData(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("query data is not an object");
  const auto data = json.find("data");
  if (data == json.end()) throw std::invalid_argument("missing key data");
  // query_id goes through ReadInt32, so 7.0 reads as 7, while "7" throws.
  return {ReadInt32(json, "query_id"), *data};
}

std::string MakeResponseChannelName() {
  // The executable name, a dash and a new GUID, so each query gets a channel of its own.
  return fmt::format("{}-{}", utils::WideToUtf8(utils::GetExeFileName()), utils::NewGuidString());
}

bool IsValidResponseChannel(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters, DEL and both path separators are rejected before any object name is
    // built.
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
  }
  // Both namespaces are checked, because the responder picks its namespace from the request's uac.
  for (const bool global : {true, false}) {
    for (const std::string& object : ChannelObjectNames(name, global)) {
      if (!platform::named::ValidateName(object).ok()) return false;
    }
  }
  return true;
}

nlohmann::json IpcQuerier::QueryRaw(ClientType to, int32_t query_id, const nlohmann::json& data,
                                    uint64_t timeout_ms, bool uac) {
  auto packet = std::make_shared<IpcPacket>(to, static_cast<int32_t>(MsgId::kQueryRequest),
                                            MakeQueryData(query_id, data), false);
  packet->response_channel = MakeResponseChannelName();
  // For example, an executable name that makes an object name invalid gives null without sending
  // anything.
  if (!IsValidResponseChannel(*packet->response_channel)) return nullptr;

  // Listening before the request goes out, so that no answer can be missed. The handle closes
  // the channel on every way out.
  shm_channel response;
  // Listens in the namespace of its own elevation, which the request's uac field also carries.
  response.connect(*packet->response_channel, utils::IsProcessElevated(), shm_channel::receiver);
  if (!SendPacket(packet, uac)) return nullptr;

  // A steady clock: a change of the system time must not stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  IpcManager& manager = IpcManager::Instance();
  for (;;) {
    // Each receive waits up to kReceiveTimeoutMs. The deadline is checked only after an empty
    // receive, so the wait can pass timeout_ms by up to one receive timeout.
    const buffer answer = response.recv(IpcReceiver::kReceiveTimeoutMs);
    // Checked after every receive, so a stop discards even an answer already received.
    if (manager.stopped()) return nullptr;
    if (answer.empty()) {
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      continue;
    }
    const char* bytes = static_cast<const char*>(answer.data());
    // The text ends at the first NUL or at the buffer's end.
    const std::string_view text(bytes, strnlen(bytes, answer.size()));
    // Too deep to be built safely: counts as no answer. Other texts that are not JSON throw.
    const nlohmann::json value = ParseBoundedJson(text, "query answer");
    if (value.is_discarded() && NestedDeeperThan(text, kMaxJsonDepth)) return nullptr;
    // A discarded text that is not too deep is parsed again without bounds, so the caller gets the
    // parser's exception.
    return value.is_discarded() ? nlohmann::json::parse(text) : value;
  }
}

}  // namespace ipc
