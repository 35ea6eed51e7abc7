/*
 * Keeps one process-wide table, guarded by a single mutex, that maps each window handle to its
 * loop's PostQueue. Post, PostClose and PostShow each build a PostedMessage; Deliver pushes it
 * onto the queue found in the table and wakes that loop's backend. UnregisterHandle removes the
 * handle and strips that window's queued messages while holding both locks, so once it returns
 * nothing for that handle is queued or can be. Locks are always taken table first, then queue.
 */
#include "platform/dui/post_queue.h"

#include <unordered_map>
#include <vector>

namespace dui {
namespace {

struct HandleTable {
  std::mutex mutex;
  // Starting at 1 means kNoWindow (0) is never handed out, and because the counter only increases,
  // no handle is given out twice.
  WindowHandle next = 1;
  std::unordered_map<WindowHandle, std::shared_ptr<PostQueue>> live;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // never destroyed: posts may come during exit
  return *table;
}

}  // namespace

std::optional<PostedMessage> PostQueue::Pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  PostedMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void PostQueue::Detach() {
  std::lock_guard lock(mutex_);
  // The pointer is cleared under the queue lock, the same lock Deliver holds while waking. After
  // Detach returns, the backend is never called.
  backend_ = nullptr;
}

WindowHandle RegisterHandle(std::shared_ptr<PostQueue> queue) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  WindowHandle handle = table.next++;
  table.live.emplace(handle, std::move(queue));
  return handle;
}

void UnregisterHandle(WindowHandle handle) {
  std::vector<PostedMessage> dropped;  // freed after the locks are released
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(handle);
  if (it == table.live.end()) return;
  std::shared_ptr<PostQueue> queue = std::move(it->second);
  table.live.erase(it);
  {
    std::lock_guard queue_lock(queue->mutex_);
    std::deque<PostedMessage> kept;
    for (PostedMessage& message : queue->messages_) {
      (message.target == handle ? dropped.emplace_back() : kept.emplace_back()) = std::move(message);
    }
    queue->messages_.swap(kept);
  }
}

bool Deliver(PostedMessage message) {
  HandleTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.live.find(message.target);
    if (it != table.live.end()) {
      PostQueue& queue = *it->second;
      std::lock_guard queue_lock(queue.mutex_);
      queue.messages_.push_back(std::move(message));
      // The wake happens under the queue lock, which pairs with Detach clearing backend_.
      if (queue.backend_) queue.backend_->Wake();
      return true;
    }
  }
  return false;  // the payload is freed with `message`, outside the lock
}

bool Post(WindowHandle window, int id, std::unique_ptr<Payload> payload) {
  PostedMessage message;
  message.target = window;
  message.kind = PostedMessage::Kind::kCustom;
  message.id = id;
  message.payload = std::move(payload);
  return Deliver(std::move(message));
}

bool PostClose(WindowHandle window, int code) {
  PostedMessage message;
  message.target = window;
  message.kind = PostedMessage::Kind::kClose;
  message.code = code;
  return Deliver(std::move(message));
}

bool PostShow(WindowHandle window, ShowState state) {
  PostedMessage message;
  message.target = window;
  message.kind = PostedMessage::Kind::kShow;
  message.show = state;
  return Deliver(std::move(message));
}

}  // namespace dui
