#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/dui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

// What the toolkit needs from a window system. The program uses a display backend; tests use the
// headless one (headless_backend.h), which keeps each window's last frame as an image.
namespace dui {

class Picture;

enum class ShowState { kHidden, kNormal, kMinimised };

// The events a native window delivers to the toolkit's window, on the UI thread.
class NativeEvents {
 public:
  virtual ~NativeEvents() = default;
  virtual void OnPointerMove(Point point) = 0;
  virtual void OnPointerPress(Point point) = 0;
  virtual void OnPointerRelease(Point point) = 0;
  virtual void OnPointerLeave() = 0;
  // The user asked the window system to close the window.
  virtual void OnCloseRequest() = 0;
  // The window needs its frame again (exposed, resized).
  virtual void OnExposed() = 0;
  // The window system changed the window's state on its own: another program mapped it, or the
  // user minimised or restored it through the window manager.
  virtual void OnShowStateChanged(ShowState state) = 0;
  // Whether a press at `point` should drag the window (the caption area outside buttons).
  virtual bool IsDragArea(Point point) = 0;
};

struct NativeWindowOptions {
  std::string class_name;
  std::string caption;
  Size size;
  std::optional<Size> max_size;
  int margin = 0;  // pixels of shadow around the client area in every frame (Present)
  class NativeWindow* owner = nullptr;
};

// One window of the window system. UI thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetIcon(std::shared_ptr<const Picture> icon) = 0;
  virtual void SetSize(Size size) = 0;
  // Centres the window on its owner, or on the screen without one.
  virtual void Centre() = 0;
  virtual void SetShowState(ShowState state) = 0;
  virtual void Raise() = 0;
  // Whether the window system blends the window's translucent pixels with what lies beneath (a
  // compositing manager runs): only then do frames carry a shadow.
  virtual bool HasAlpha() const = 0;
  // The window's new frame: an ARGB32 image of the client area, `margin` pixels of shadow
  // around it on every side.
  virtual void Present(cairo_surface_t* frame, int margin) = 0;
  // A dialog of another program (the process `pid`, started for this window) belongs to this
  // window until ReleaseDialog: once it shows, the window system keeps it above this window, it
  // is centred on this window and fitted to the screen, and a click on this window brings it to
  // the front.
  virtual void AdoptDialog(long pid) = 0;
  virtual void ReleaseDialog() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // nullptr, logged, when the window system refuses the window (no display).
  virtual std::unique_ptr<NativeWindow> CreateWindow(const NativeWindowOptions& options, NativeEvents& events) = 0;
  // Blocks until input has been delivered, Wake was called, or `timeout` has passed (nullopt: no
  // time-out). UI thread.
  virtual void WaitForEvents(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Ends a current or the next WaitForEvents. Any thread.
  virtual void Wake() = 0;
};

}  // namespace dui
