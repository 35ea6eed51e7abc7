#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dui/backend.h"
#include "platform/dui/container.h"
#include "platform/dui/control.h"
#include "platform/dui/layout_builder.h"
#include "platform/dui/log.h"
#include "platform/dui/notification.h"
#include "platform/dui/payload.h"
#include "platform/dui/picture.h"
#include "platform/dui/post.h"

// The window base: one native window whose controls come from a layout in the skin and are all
// drawn by us. Derived windows supply the class name and layout and override the hooks.
//
// Threads: a window is created, used and destroyed on the thread of its message loop; other
// threads reach it only by posting to its handle (post.h). A window is destroyed (its native
// window, timers and handle; the controls live on with the object) when a close is accepted,
// but never while one of its hooks is running: then only when the last running hook returns.
namespace dui {

class MessageLoop;
struct PostedMessage;

class Window : private ControlHost, private NativeEvents {
 public:
  Window();
  // Destroys the window if it is still open. Not to be called from one of its own hooks.
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // --- Hooks ---
  virtual std::string GetWindowClassName() const = 0;
  // The layout file inside the skin.
  virtual std::string GetSkinFile() const = 0;
  // The controls exist: find them, fill them.
  virtual void InitWindow() {}
  // A close request: set handled to keep the window open.
  virtual void OnClose(bool& handled) { handled = false; }
  // A posted message; the payload is the hook's to keep or free.
  virtual void HandleCustomMessage(int id, std::unique_ptr<Payload> payload, bool& handled);
  // Clicks and timers of this window's controls.
  virtual void Notify(const Notification& notification);

  // --- Operations (the loop's thread) ---
  // Builds the layout from the loop's skin, opens the native window (owned by `owner` when it is
  // a live window of this thread) and runs InitWindow. False, logged, when the layout cannot be
  // built or there is no loop on this thread.
  bool Create(WindowHandle owner, std::string_view caption, bool shown);
  WindowHandle handle() const { return handle_; }
  // Created and not destroyed yet.
  bool IsAlive() const { return native_ != nullptr; }
  const std::string& caption() const { return caption_; }

  // The window icon from an embedded PNG resource (type "PNG"). False, logged, when missing or
  // refused.
  bool SetIcon(int resource_id);
  void Centre();
  void Show() { SetShowState(ShowState::kNormal); }
  void Hide() { SetShowState(ShowState::kHidden); }
  void Minimise() { SetShowState(ShowState::kMinimised); }
  void ShowNormal() { SetShowState(ShowState::kNormal); }
  void Raise();
  ShowState show_state() const { return show_state_; }
  // Kept within the layout's largest size.
  void Resize(Size size);
  Size size() const { return size_; }
  const WindowLayout& layout() const { return layout_; }

  // Asks the window to close with `code`, through OnClose (posted, like PostClose).
  void Close(int code);
  // Shows the window and runs the loop until it is destroyed; its owner gets no input meanwhile.
  // Returns the code of the close that was accepted (0 when its owner closed it).
  int RunModal();

  // Runs the loop until `done` answers true while this window takes no input, as under a modal
  // box: for a hook that waits for work elsewhere (another thread, another program's dialog)
  // and keeps the windows painting and their messages and timers going meanwhile. What ends the
  // wait must wake the loop: a message posted to a window of this loop.
  void RunWithoutInput(const std::function<bool()>& done);
  // As RunWithoutInput, while a dialog of another program, the process `pid`, is open for this
  // window: meanwhile the dialog belongs to this window (NativeWindow::AdoptDialog). Also ends
  // when a close of this window is accepted meanwhile; the caller then ends the dialog.
  void RunUnderDialog(long pid, const std::function<bool()>& done);

  // The first control of that name, or nullptr (logged).
  Control* FindControlByName(std::string_view name);
  // The control of that name when it is a T; nullptr (logged) when it is missing or of another
  // kind.
  template <typename T>
  T* FindControl(std::string_view name) {
    Control* control = FindControlByName(name);
    if (control == nullptr) return nullptr;
    T* typed = dynamic_cast<T*>(control);
    if (typed == nullptr) {
      Log("window {}: control \"{}\" is of kind {}, not {}", class_name_, name, control->KindName(), T::kKind);
    }
    return typed;
  }
  Control* root() { return layout_.root.get(); }

  // A timer on `control`: a "timer" notification every `interval_ms` until killed or the window
  // is gone. Setting it again restarts it.
  void SetTimer(Control& control, int id, int interval_ms);
  void KillTimer(Control& control, int id);

  // The topmost visible control at `point` (layout brought up to date first).
  Control* ControlAt(Point point);
  // Whether a running modal box of this window keeps input from it.
  bool IsInputBlocked() const { return modal_boxes_ > 0; }
  NativeWindow* native() { return native_.get(); }

  // Paints the frame now and hands it to the native window when something changed.
  void PaintIfNeeded();
  // The frame as the window presents it now (layout brought up to date): with its shadow when
  // the window system blends translucent pixels. nullptr when the window is not open; the caller
  // owns the ARGB32 surface.
  cairo_surface_t* RenderFrame();

 private:
  friend class MessageLoop;
  class HandlerScope;

  // ControlHost
  void InvalidateControls() override;
  PictureResult LoadPicture(std::string_view path) override;
  void NotifyClick(Control& sender) override;
  // NativeEvents
  void OnPointerMove(Point point) override;
  void OnPointerPress(Point point) override;
  void OnPointerRelease(Point point) override;
  void OnPointerLeave() override;
  void OnCloseRequest() override;
  void OnExposed() override;
  void OnShowStateChanged(ShowState state) override;
  bool IsDragArea(Point point) override;

  void SetShowState(ShowState state);
  void EnsureLayout();
  void Dispatch(PostedMessage&& message);
  void FireTimer(Control& control, int id);
  // A close was accepted: boxes owned by this window close first (code 0), then this window is
  // destroyed as soon as no hook of it runs.
  void AcceptClose(int code);
  void LeaveHandler();
  void Destroy();
  void DestroyAtLoopEnd();
  void SetHotControl(Control* control);

  MessageLoop* loop_ = nullptr;
  std::unique_ptr<PictureCache> pictures_;
  std::unique_ptr<NativeWindow> native_;
  WindowLayout layout_;
  std::string class_name_;
  std::string caption_;
  WindowHandle handle_ = kNoWindow;
  WindowHandle owner_ = kNoWindow;
  Size size_;
  ShowState show_state_ = ShowState::kHidden;
  bool needs_layout_ = true;
  bool needs_paint_ = true;
  int handler_depth_ = 0;
  bool closing_ = false;
  int close_code_ = 0;
  int modal_boxes_ = 0;
  Control* hot_ = nullptr;
  Control* pressed_ = nullptr;
};

}  // namespace dui
