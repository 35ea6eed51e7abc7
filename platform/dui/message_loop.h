#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dui/backend.h"
#include "platform/dui/clock.h"
#include "platform/dui/post.h"

// One message loop per UI thread: it delivers posted messages, fires the controls' timers on its
// clock and has windows repaint, waiting on the backend in between. Modal runs nest: each runs
// this same loop until its window is gone. Everything here is used on the loop's own thread;
// only posting (post.h) crosses threads.
namespace dui {

class Control;
class PostQueue;
class Skin;
class Window;

class MessageLoop {
 public:
  // The loop of the calling thread until it is destroyed. `backend` and `clock` must outlive it.
  MessageLoop(Backend& backend, Clock& clock, std::shared_ptr<const Skin> skin);
  // Destroys the windows still open (their queued messages are freed).
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop, or nullptr.
  static MessageLoop* Current();

  Backend& backend() { return backend_; }
  Clock& clock() { return clock_; }
  const std::shared_ptr<const Skin>& skin() const { return skin_; }

  // Dispatches and waits until `done` answers true.
  void RunUntil(const std::function<bool()>& done);
  // Dispatches every ready message and due timer and repaints, without waiting. Returns
  // whether anything was dispatched.
  bool RunUntilIdle();

  // The earliest deadline of a running timer.
  std::optional<Clock::Millis> NextTimerDeadline() const;

  // The live window of this loop with that handle or class name, or nullptr.
  Window* FindWindow(WindowHandle handle) const;
  Window* FindWindowByClass(std::string_view class_name) const;
  std::vector<Window*> Windows() const;

 private:
  friend class Window;

  struct Timer {
    Window* window;
    Control* control;
    int id;
    Clock::Millis interval;
    Clock::Millis deadline;
  };

  WindowHandle Attach(Window& window);
  void Detach(Window& window);
  void SetTimer(Window& window, Control& control, int id, Clock::Millis interval);
  void KillTimer(Window& window, Control& control, int id);
  void KillTimers(Window& window);

  // One posted message or one due timer; false when nothing was ready.
  bool DispatchOne();
  void PaintWindows();

  Backend& backend_;
  Clock& clock_;
  std::shared_ptr<const Skin> skin_;
  std::shared_ptr<PostQueue> queue_;
  std::map<WindowHandle, Window*> windows_;
  std::vector<Timer> timers_;
  MessageLoop* previous_;  // the thread's loop before this one
};

}  // namespace dui
