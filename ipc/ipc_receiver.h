#pragma once

#include <future>
#include <memory>
#include <string>

#include "ipc/shm_channel.h"

namespace ipc {

// Listens on the channel of the process's own client type and hands every packet read there to
// the manager's message handlers. Destroying it ends the receive under way, waits for its receive
// loop (which ends once the bus is stopped) and then closes the channel.
class IpcReceiver {
 public:
  // Each receive waits at most this long.
  static constexpr uint32_t kReceiveTimeoutMs = 2000;

  IpcReceiver() = default;
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;
  ~IpcReceiver();

  // Opens the channel (Global namespace when the process is elevated, else Local) and starts
  // the receive loop on a thread of its own. Does nothing for a client type without a name.
  void Start();

 private:
  void ReceiveLoop();

  std::unique_ptr<shm_channel> handle_;
  std::string name_;
  bool global_ = false;
  std::future<void> task_;
};

}  // namespace ipc
