#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "ipc/handler_table.h"
#include "ipc/ipc_packet.h"
#include "utils/detached_threads.h"

namespace ipc {

// At most this many message handlers (and, separately, query responders) run at once; the
// receive loop waits for a free place before it starts another.
inline constexpr size_t kMaxHandlerThreads = 16;

// True when the packet is not for this process: addressed to another client type or process,
// or sent by this process without handle_self_ipc.
bool Filtered(const std::shared_ptr<IpcPacket>& packet);

// The message handlers: message id -> handler, each run on a thread of its own per packet.
class IpcMsgHandler {
 public:
  using Handler = std::function<bool(std::shared_ptr<IpcPacket>)>;

  // First registration of an id wins; false for a later one.
  bool Register(int msg_id, Handler handler) { return table_.Register(msg_id, std::move(handler)); }

  // Drops filtered packets, passes queries to the query responders and starts the handler of
  // the packet's message id; packets without one are dropped.
  void Handle(const std::shared_ptr<IpcPacket>& packet);

  // Waits up to `timeout` until no handler runs; true when none does.
  bool WaitIdle(std::chrono::milliseconds timeout) { return threads_.WaitIdle(timeout); }

 private:
  HandlerTable<Handler> table_;
  utils::DetachedThreads threads_{kMaxHandlerThreads};
};

// The query responders: query id -> responder taking the query's data and returning the answer.
class IpcQueryResponser {
 public:
  using Responder = std::function<nlohmann::json(const nlohmann::json&)>;

  // First registration of an id wins; false for a later one.
  bool Register(int query_id, Responder responder) {
    return table_.Register(query_id, std::move(responder));
  }

  // Answers a query request on a thread of its own, when its request data can be read, its
  // response channel name is valid and a responder is registered for its id; drops it otherwise.
  void Handle(const std::shared_ptr<IpcPacket>& packet);

  // Waits up to `timeout` until no answer is being made; true when none is.
  bool WaitIdle(std::chrono::milliseconds timeout) { return threads_.WaitIdle(timeout); }

 private:
  static void Reply(const Responder& responder, const std::shared_ptr<IpcPacket>& packet,
                    const nlohmann::json& data);

  HandlerTable<Responder> table_;
  utils::DetachedThreads threads_{kMaxHandlerThreads};
};

}  // namespace ipc
