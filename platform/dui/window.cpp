/*
 * Drives one skin-built window on its loop's thread. Create builds the layout and the native
 * window, then registers with the loop. Pointer events from the native window become hot, pushed
 * and activated controls; posted messages and timers reach the hooks through Dispatch and
 * FireTimer. Every hook runs inside a HandlerScope, so an accepted close only marks the window
 * closing, and Destroy happens when the last scope ends. Layout and painting are lazy:
 * needs_layout_ and needs_paint_ are set on changes and cleared by EnsureLayout and PaintIfNeeded.
 */
#include "platform/dui/window.h"

#include <cairo.h>

#include <algorithm>

#include "platform/dui/container.h"
#include "platform/dui/frame.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/post_queue.h"
#include "platform/dui/skin.h"
#include "platform/resources/resources.h"

namespace dui {

// Counts a running hook, so the window is not destroyed under it.
class Window::HandlerScope {
 public:
  // The matching decrement is in LeaveHandler, which also performs a destroy that was deferred
  // while the depth was above 0.
  explicit HandlerScope(Window& window) : window_(window) { ++window_.handler_depth_; }
  ~HandlerScope() { window_.LeaveHandler(); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  Window& window_;
};

Window::Window() = default;

Window::~Window() {
  if (!IsAlive()) return;
  // Only logged: the window is destroyed regardless, and the running hook is left with a dead
  // window.
  if (handler_depth_ > 0) Log("window {}: destroyed while one of its hooks runs", class_name_);
  closing_ = true;
  // Boxes owned by this window are torn down first, each with its own boxes before itself.
  for (Window* box : loop_->Windows()) {
    if (box->owner_ == handle_) box->DestroyAtLoopEnd();
  }
  Destroy();
}

void Window::HandleCustomMessage(int, std::unique_ptr<Payload>, bool& handled) { handled = false; }

void Window::Notify(const Notification&) {}

bool Window::Create(WindowHandle owner, std::string_view caption, bool shown) {
  // Set before the alive check so that every log line below names the class.
  class_name_ = GetWindowClassName();
  if (IsAlive()) {
    Log("window {}: already created", class_name_);
    return false;
  }
  loop_ = MessageLoop::Current();
  if (loop_ == nullptr) {
    Log("window {}: no message loop on this thread", class_name_);
    return false;
  }
  std::string file = GetSkinFile();
  auto xml = loop_->skin() ? loop_->skin()->Find(file) : std::nullopt;
  if (!xml) {
    Log("window {}: layout \"{}\" is not in the skin", class_name_, file);
    return false;
  }
  // Made before BuildLayout, since building the controls may load pictures through LoadPicture.
  pictures_ = std::make_unique<PictureCache>(loop_->skin());
  std::optional<WindowLayout> layout =
      BuildLayout(file, std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()), *this);
  if (!layout) {
    Log("window {}: cannot build layout \"{}\"", class_name_, file);
    return false;
  }
  layout_ = std::move(*layout);
  size_ = layout_.size;
  caption_ = caption;

  // An owner that is not a live window of this loop is dropped, not refused: the window is still
  // created, with no owner.
  Window* owner_window = owner == kNoWindow ? nullptr : loop_->FindWindow(owner);
  if (owner != kNoWindow && owner_window == nullptr) {
    Log("window {}: owner {} is not a live window of this thread; created without one", class_name_, owner);
  }
  NativeWindowOptions options{class_name_, caption_, size_, layout_.max_size, layout_.shadow_size,
                              owner_window ? owner_window->native() : nullptr};
  native_ = loop_->backend().CreateWindow(options, *this);
  if (native_ == nullptr) {
    Log("window {}: the window system refused the window", class_name_);
    return false;
  }
  // Recorded only after the native window exists, so a failed Create leaves owner_ and handle_
  // untouched.
  owner_ = owner_window ? owner : kNoWindow;
  handle_ = loop_->Attach(*this);
  {
    // InitWindow may accept a close; the scope defers the destroy until InitWindow returns, hence
    // the IsAlive checks after it.
    HandlerScope scope(*this);
    InitWindow();
  }
  if (shown && IsAlive()) Show();
  return IsAlive();
}

bool Window::SetIcon(int resource_id) {
  if (!IsAlive()) return false;
  const platform::resources::Resource* resource = platform::resources::Find(resource_id, "PNG");
  if (resource == nullptr) {
    Log("window {}: icon resource {} is not embedded", class_name_, resource_id);
    return false;
  }
  PictureResult icon = DecodePng(resource->data);
  if (!icon.picture) {
    Log("window {}: icon resource {} refused: {}", class_name_, resource_id, ToString(icon.error));
    return false;
  }
  native_->SetIcon(icon.picture);
  return true;
}

void Window::Centre() {
  if (IsAlive()) native_->Centre();
}

void Window::Raise() {
  if (IsAlive()) native_->Raise();
}

void Window::SetShowState(ShowState state) {
  if (!IsAlive() || show_state_ == state) return;
  show_state_ = state;
  native_->SetShowState(state);
  needs_paint_ = true;
}

void Window::Resize(Size size) {
  // The clamp comes before the comparison. For example, with a largest size of 800x600,
  // Resize(1000x500) becomes 800x500 and is skipped when that is already the size.
  if (layout_.max_size) {
    size.width = std::min(size.width, layout_.max_size->width);
    size.height = std::min(size.height, layout_.max_size->height);
  }
  if (!IsAlive() || size == size_) return;
  size_ = size;
  native_->SetSize(size);
  InvalidateControls();
}

void Window::Close(int code) { PostClose(handle_, code); }

int Window::RunModal() {
  if (!IsAlive()) {
    Log("window {}: modal run of a window that is not open", class_name_);
    return 0;
  }
  if (show_state_ == ShowState::kHidden) Show();
  // The owner is found again after the loop, since it may have been destroyed meanwhile; the
  // counter is then simply not decremented.
  WindowHandle owner = owner_;
  if (Window* owner_window = loop_->FindWindow(owner)) {
    ++owner_window->modal_boxes_;
    owner_window->SetHotControl(nullptr);
  }
  // Ends once this window is destroyed, through an accepted close or its owner's destruction;
  // close_code_ then holds the accepted code.
  loop_->RunUntil([this] { return !IsAlive(); });
  if (Window* owner_window = loop_->FindWindow(owner)) --owner_window->modal_boxes_;
  return close_code_;
}

void Window::RunWithoutInput(const std::function<bool()>& done) {
  if (!IsAlive()) return;
  ++modal_boxes_;
  SetHotControl(nullptr);
  loop_->RunUntil(done);
  --modal_boxes_;
}

void Window::RunUnderDialog(long pid, const std::function<bool()>& done) {
  if (!IsAlive()) return;
  native_->AdoptDialog(pid);
  // A close accepted meanwhile ends the wait: nobody is left to answer a dialog for.
  RunWithoutInput([this, &done] { return closing_ || !IsAlive() || done(); });
  // A window closed meanwhile has let go of the dialog with its native window.
  if (IsAlive()) native_->ReleaseDialog();
}

namespace {

// Depth-first in layout order, so the first control of a name in the file wins.
Control* FindInTree(Control* control, std::string_view name) {
  if (control == nullptr || control->name() == name) return control;
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (auto& child : container->children()) {
      if (Control* found = FindInTree(child.get(), name)) return found;
    }
  }
  return nullptr;
}

}  // namespace

Control* Window::FindControlByName(std::string_view name) {
  Control* found = root() && !name.empty() ? FindInTree(root(), name) : nullptr;
  if (found == nullptr) Log("window {}: no control named \"{}\"", class_name_, name);
  return found;
}

void Window::SetTimer(Control& control, int id, int interval_ms) {
  // An interval of 0 or below becomes 1 ms.
  if (IsAlive()) loop_->SetTimer(*this, control, id, Clock::Millis(std::max(1, interval_ms)));
}

void Window::KillTimer(Control& control, int id) {
  if (IsAlive()) loop_->KillTimer(*this, control, id);
}

Control* Window::ControlAt(Point point) {
  if (root() == nullptr) return nullptr;
  EnsureLayout();
  // Hit-tested against the whole client area, as laid out by EnsureLayout.
  return root()->HitTest(point, Rect{0, 0, size_.width, size_.height});
}

void Window::PaintIfNeeded() {
  if (!IsAlive() || !needs_paint_ || show_state_ != ShowState::kNormal) return;
  cairo_surface_t* frame = RenderFrame();
  if (frame == nullptr) return;
  // The shadow margin is passed only when the native window blends alpha; otherwise it is 0.
  native_->Present(frame, native_->HasAlpha() ? layout_.shadow_size : 0);
  cairo_surface_destroy(frame);
  // Cleared only after presenting, so a null frame leaves the paint pending for the next call.
  needs_paint_ = false;
}

cairo_surface_t* Window::RenderFrame() {
  if (!IsAlive() || root() == nullptr) return nullptr;
  EnsureLayout();
  return PaintFrame(*root(), layout_, size_, native_->HasAlpha());
}

void Window::InvalidateControls() {
  needs_layout_ = true;
  needs_paint_ = true;
}

PictureResult Window::LoadPicture(std::string_view path) { return pictures_->Load(path); }

void Window::NotifyClick(Control& sender) {
  HandlerScope scope(*this);
  Notify(Notification{NotifyType::kClick, &sender});
}

void Window::SetHotControl(Control* control) {
  if (hot_ == control) return;
  if (hot_) hot_->SetHot(false);
  hot_ = control;
  if (hot_) hot_->SetHot(true);
}

void Window::OnPointerMove(Point point) {
  if (IsInputBlocked()) return;
  Control* hit = ControlAt(point);
  // While a control is held, moving only toggles its pushed look as the pointer leaves or
  // re-enters it; the hot control stays as it was.
  if (pressed_) {
    pressed_->SetPushed(hit == pressed_);
    return;
  }
  SetHotControl(hit && hit->IsClickable() && hit->enabled() ? hit : nullptr);
}

void Window::OnPointerPress(Point point) {
  if (IsInputBlocked()) return;
  Control* hit = ControlAt(point);
  if (hit == nullptr || !hit->IsClickable() || !hit->enabled()) return;
  pressed_ = hit;
  pressed_->SetPushed(true);
}

void Window::OnPointerRelease(Point point) {
  // pressed_ is cleared before any check, so every release ends the press, even a blocked one or
  // one over another control.
  Control* pressed = pressed_;
  pressed_ = nullptr;
  if (pressed == nullptr) return;
  pressed->SetPushed(false);
  // A click needs the release over the same control it was pressed on, still enabled.
  if (IsInputBlocked() || ControlAt(point) != pressed || !pressed->enabled()) return;
  HandlerScope scope(*this);
  pressed->Activate();
}

void Window::OnPointerLeave() {
  if (pressed_ == nullptr) SetHotControl(nullptr);
}

void Window::OnCloseRequest() {
  // A window under a modal box cannot be closed by the user, as it gets no other input.
  if (!IsInputBlocked()) Close(0);
}

void Window::OnExposed() { needs_paint_ = true; }

void Window::OnShowStateChanged(ShowState state) {
  // Only the record: the window system has already done what the state says.
  if (show_state_ == state) return;
  show_state_ = state;
  needs_paint_ = true;
}

bool Window::IsDragArea(Point point) {
  // A window under a modal box stays where it is, as it takes no other input either.
  if (IsInputBlocked() || point.y < 0 || point.y >= layout_.caption_height) return false;
  Control* hit = ControlAt(point);
  return hit == nullptr || !hit->IsClickable();
}

void Window::EnsureLayout() {
  if (!needs_layout_ || root() == nullptr) return;
  root()->SetRect(Rect{0, 0, size_.width, size_.height});
  needs_layout_ = false;
}

void Window::Dispatch(PostedMessage&& message) {
  switch (message.kind) {
    case PostedMessage::Kind::kCustom: {
      HandlerScope scope(*this);
      bool handled = false;
      HandleCustomMessage(message.id, std::move(message.payload), handled);
      break;
    }
    case PostedMessage::Kind::kClose: {
      // A close posted again after one was accepted is ignored.
      if (closing_) break;
      HandlerScope scope(*this);
      bool handled = false;
      OnClose(handled);
      // The code reaches close_code_ only when OnClose lets the close through.
      if (!handled) AcceptClose(message.code);
      break;
    }
    case PostedMessage::Kind::kShow:
      SetShowState(message.show);
      break;
  }
}

void Window::FireTimer(Control& control, int id) {
  HandlerScope scope(*this);
  Notify(Notification{NotifyType::kTimer, &control, id});
}

void Window::AcceptClose(int code) {
  if (closing_ || !IsAlive()) return;
  // Set before the boxes close, so a box's path back to this window sees it as already closing.
  closing_ = true;
  close_code_ = code;
  for (Window* box : loop_->Windows()) {
    if (box->owner_ == handle_) box->AcceptClose(0);
  }
  // Inside a hook, LeaveHandler performs the destroy when the depth returns to 0.
  if (handler_depth_ == 0) Destroy();
}

void Window::LeaveHandler() {
  if (--handler_depth_ == 0 && closing_ && IsAlive()) Destroy();
}

void Window::Destroy() {
  // Detach goes first so the loop no longer routes messages or timers here; hot_ and pressed_ are
  // dropped because no input follows.
  loop_->Detach(*this);
  native_.reset();
  hot_ = nullptr;
  pressed_ = nullptr;
}

void Window::DestroyAtLoopEnd() {
  // Unlike AcceptClose, this skips OnClose and destroys at once, even with a hook running,
  // recording code 0.
  for (Window* box : loop_->Windows()) {
    if (box->owner_ == handle_) box->DestroyAtLoopEnd();
  }
  closing_ = true;
  close_code_ = 0;
  Destroy();
}

}  // namespace dui
