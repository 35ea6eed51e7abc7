#include "ipc/ipc_manager.h"

namespace ipc {

IpcManager& IpcManager::Instance() {
  // Never destroyed: detached handler threads may still use it while the process exits.
  static IpcManager* const manager = new IpcManager();
  return *manager;
}

void IpcManager::Init(ClientType type) {
  std::lock_guard lock(receiver_mutex_);
  if (receiver_) {
    // A running loop ends only once stop is set; replacing it without that would wait for ever.
    Stop();
    receiver_.reset();
  }
  client_type_ = type;
  {
    std::lock_guard stop_lock(stop_mutex_);
    stop_ = false;
  }
  receiver_ = std::make_unique<IpcReceiver>();
  receiver_->Start();
}

void IpcManager::ResetReceiver(std::unique_ptr<IpcReceiver> next) {
  std::lock_guard lock(receiver_mutex_);
  receiver_ = std::move(next);
}

void IpcManager::Stop() {
  std::lock_guard lock(stop_mutex_);
  stop_ = true;
  stop_changed_.notify_all();
}

bool IpcManager::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stop_mutex_);
  return stop_changed_.wait_for(lock, timeout, [&] { return stop_.load(); });
}

}  // namespace ipc
