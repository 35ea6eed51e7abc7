#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ipc/client_type.h"
#include "ipc/ipc_handler.h"
#include "ipc/ipc_receiver.h"

namespace ipc {

// The process-wide bus object: own client type, stop flag, handler tables and receiver. The bus
// is stopped from its creation until Init and again after Stop; while stopped nothing is sent
// and the receive loop ends.
class IpcManager {
 public:
  static IpcManager& Instance();  // made on first use, never destroyed

  // Becomes `type` and listens on its channel. Calling it again replaces the previous receiver
  // (stopping it first, so that its loop ends).
  void Init(ClientType type);
  // Puts `next` (or nothing) in place of the receiver; the previous one is destroyed, which
  // ends its receive under way and waits for its receive loop.
  void ResetReceiver(std::unique_ptr<IpcReceiver> next);
  // Sets the stop flag: nothing is sent any more and the receive loop ends after its current
  // receive (at once when the receiver is reset).
  void Stop();

  bool stopped() const { return stop_.load(); }
  // Waits up to `timeout` for the stop flag; true when it is set.
  bool WaitForStop(std::chrono::milliseconds timeout);

  ClientType client_type() const { return client_type_.load(); }
  IpcMsgHandler& msg_handlers() { return *msg_handlers_; }
  IpcQueryResponser& query_responders() { return *query_responders_; }

 private:
  IpcManager() = default;

  std::atomic<ClientType> client_type_{ClientType::kUnknown};
  std::atomic<bool> stop_{true};
  std::shared_ptr<IpcMsgHandler> msg_handlers_ = std::make_shared<IpcMsgHandler>();
  std::shared_ptr<IpcQueryResponser> query_responders_ = std::make_shared<IpcQueryResponser>();

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  std::mutex receiver_mutex_;  // serialises Init and ResetReceiver
  std::unique_ptr<IpcReceiver> receiver_;
};

}  // namespace ipc
