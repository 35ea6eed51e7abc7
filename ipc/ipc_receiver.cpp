#include "ipc/ipc_receiver.h"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ipc/bounded_json.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "utils/elevation.h"

namespace ipc {
namespace {

// How long the loop waits before trying again when a receive fails at once (the channel could
// not be opened, or all receiver places are taken), so that a broken channel costs no CPU.
constexpr std::chrono::milliseconds kRetryDelay(1000);

// The packet in a received message: the bytes up to the first NUL, as JSON; nullptr when they
// are not a readable packet.
std::shared_ptr<IpcPacket> ReadPacket(const buffer& message) {
  const char* bytes = static_cast<const char*>(message.data());
  const std::string_view text(bytes, strnlen(bytes, message.size()));
  const nlohmann::json json = ParseBoundedJson(text, "packet");
  if (json.is_discarded()) return nullptr;
  auto packet = std::make_shared<IpcPacket>();
  try {
    from_json(json, *packet);
  } catch (const std::exception&) {
    return nullptr;
  }
  return packet;
}

}  // namespace

IpcReceiver::~IpcReceiver() {
  // The receive under way ends at once instead of at the end of its wait.
  if (handle_) handle_->interrupt();
  if (task_.valid()) task_.wait();
  if (handle_) handle_->destroy();
}

void IpcReceiver::Start() {
  name_ = ClientTypeName(IpcManager::Instance().client_type());
  if (name_ == "UNKNOWN") return;
  global_ = utils::IsProcessElevated();
  handle_ = std::make_unique<shm_channel>();
  handle_->connect(name_, global_, shm_channel::receiver);
  task_ = std::async(std::launch::async, [this] { ReceiveLoop(); });
}

void IpcReceiver::ReceiveLoop() {
  IpcManager& manager = IpcManager::Instance();
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    const buffer message = handle_->recv(kReceiveTimeoutMs);
    if (manager.stopped()) return;
    if (message.empty()) {
      const auto waited = std::chrono::steady_clock::now() - started;
      if (waited < std::chrono::milliseconds(kReceiveTimeoutMs / 2)) {
        if (manager.WaitForStop(kRetryDelay)) return;
        if (!handle_->connected()) handle_->connect(name_, global_, shm_channel::receiver);
      }
      continue;
    }
    std::shared_ptr<IpcPacket> packet = ReadPacket(message);
    if (!packet) continue;
    try {
      manager.msg_handlers().Handle(packet);
    } catch (...) {
      // Dispatch failures lose only this packet.
    }
  }
}

}  // namespace ipc
