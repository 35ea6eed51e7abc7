#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dui/post.h"

// The queue of posted messages of one message loop, and the table of live window handles that
// leads a post to its loop's queue.
namespace dui {

struct PostedMessage {
  enum class Kind { kCustom, kClose, kShow };
  WindowHandle target = kNoWindow;
  Kind kind = Kind::kCustom;
  int id = 0;     // custom messages
  int code = 0;   // close requests
  ShowState show = ShowState::kNormal;
  std::unique_ptr<Payload> payload;
};

// Thread-safe. Pushes happen only under the handle table's lock (RegisterHandle and friends),
// so a window that has been unregistered and drained gets no further messages.
class PostQueue {
 public:
  explicit PostQueue(Backend& backend) : backend_(&backend) {}

  std::optional<PostedMessage> Pop();
  // The loop is ending: no more wake-ups through its backend.
  void Detach();

 private:
  friend bool Deliver(PostedMessage message);
  friend void UnregisterHandle(WindowHandle handle);

  std::mutex mutex_;
  std::deque<PostedMessage> messages_;
  Backend* backend_;
};

WindowHandle RegisterHandle(std::shared_ptr<PostQueue> queue);
// Removes the handle and frees the messages still queued for it.
void UnregisterHandle(WindowHandle handle);
bool Deliver(PostedMessage message);

}  // namespace dui
