/*
 * A loop registers itself as the thread's current loop on construction and restores the previous
 * one on destruction, so nested loops stack. Windows attach to get a handle tied to the loop's
 * post queue, and detach to drop that handle and their timers. Each turn of RunUntil dispatches
 * one posted message or one due timer. Only when neither is ready does it repaint the windows and
 * wait on the backend until the next timer deadline.
 */
#include "platform/dui/message_loop.h"

#include <algorithm>

#include "platform/dui/log.h"
#include "platform/dui/post_queue.h"
#include "platform/dui/window.h"

namespace dui {
namespace {

thread_local MessageLoop* current_loop = nullptr;

}  // namespace

MessageLoop::MessageLoop(Backend& backend, Clock& clock, std::shared_ptr<const Skin> skin)
    : backend_(backend),
      clock_(clock),
      skin_(std::move(skin)),
      queue_(std::make_shared<PostQueue>(backend)),
      previous_(current_loop) {
  current_loop = this;
}

MessageLoop::~MessageLoop() {
  while (!windows_.empty()) windows_.begin()->second->DestroyAtLoopEnd();
  queue_->Detach();
  current_loop = previous_;
}

MessageLoop* MessageLoop::Current() { return current_loop; }

void MessageLoop::RunUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (DispatchOne()) continue;
    PaintWindows();
    // The condition is checked again after painting, so a condition already met does not cost a
    // wait.
    if (done()) break;
    std::optional<Clock::Millis> deadline = NextTimerDeadline();
    // With no timer running the wait is untimed and ends only through the backend, for example on
    // Wake.
    backend_.WaitForEvents(deadline ? clock_.RealTimeUntil(*deadline) : std::nullopt);
  }
}

bool MessageLoop::RunUntilIdle() {
  bool any = false;
  while (DispatchOne()) any = true;
  PaintWindows();
  return any;
}

std::optional<Clock::Millis> MessageLoop::NextTimerDeadline() const {
  std::optional<Clock::Millis> next;
  for (const Timer& timer : timers_) {
    // A linear scan, since timers_ is kept in no particular order.
    if (!next || timer.deadline < *next) next = timer.deadline;
  }
  return next;
}

Window* MessageLoop::FindWindow(WindowHandle handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

Window* MessageLoop::FindWindowByClass(std::string_view class_name) const {
  for (const auto& [handle, window] : windows_) {
    if (window->GetWindowClassName() == class_name) return window;
  }
  return nullptr;
}

std::vector<Window*> MessageLoop::Windows() const {
  std::vector<Window*> windows;
  for (const auto& [handle, window] : windows_) windows.push_back(window);
  return windows;
}

WindowHandle MessageLoop::Attach(Window& window) {
  WindowHandle handle = RegisterHandle(queue_);
  windows_.emplace(handle, &window);
  return handle;
}

void MessageLoop::Detach(Window& window) {
  KillTimers(window);
  windows_.erase(window.handle());
  UnregisterHandle(window.handle());
}

void MessageLoop::SetTimer(Window& window, Control& control, int id, Clock::Millis interval) {
  // Setting a timer that already exists replaces it, so each (window, control, id) has at most one
  // entry, and its first deadline counts from now.
  KillTimer(window, control, id);
  timers_.push_back(Timer{&window, &control, id, interval, clock_.Now() + interval});
}

void MessageLoop::KillTimer(Window& window, Control& control, int id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == &window && t.control == &control && t.id == id; });
}

void MessageLoop::KillTimers(Window& window) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == &window; });
}

bool MessageLoop::DispatchOne() {
  if (std::optional<PostedMessage> message = queue_->Pop()) {
    // The window may have gone between the post and now: the payload is then freed here.
    if (Window* window = FindWindow(message->target)) window->Dispatch(std::move(*message));
    return true;
  }
  Clock::Millis now = clock_.Now();
  auto due = std::min_element(timers_.begin(), timers_.end(),
                              [](const Timer& a, const Timer& b) { return a.deadline < b.deadline; });
  // The earliest deadline is taken, and it is due when it is at or before now. Example: interval
  // 100 set at 0 and checked at 350 fires once, and the next deadline becomes 450.
  if (due == timers_.end() || due->deadline > now) return false;
  // After a long stall a timer fires once, not once per missed interval.
  due->deadline = now + due->interval;
  // The fields are copied before FireTimer because the handler may set or kill timers, which can
  // reallocate or erase timers_ and leave `due` dangling.
  Window* window = due->window;
  Control* control = due->control;
  int id = due->id;
  window->FireTimer(*control, id);
  return true;
}

void MessageLoop::PaintWindows() {
  // Windows() returns a copy, so changes to the map during painting do not disturb this iteration.
  for (Window* window : Windows()) window->PaintIfNeeded();
}

}  // namespace dui
