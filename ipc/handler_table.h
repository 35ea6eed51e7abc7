#pragma once

#include <map>
#include <mutex>
#include <optional>

namespace ipc {

// A thread-safe map from id to handler in which the first registration of an id wins.
template <typename Handler>
class HandlerTable {
 public:
  // Adds the handler when the id has none yet; false (keeping the first) otherwise.
  bool Register(int id, Handler handler) {
    std::lock_guard lock(mutex_);
    return handlers_.emplace(id, std::move(handler)).second;
  }

  std::optional<Handler> Find(int id) {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(id);
    if (it == handlers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<int, Handler> handlers_;
};

}  // namespace ipc
