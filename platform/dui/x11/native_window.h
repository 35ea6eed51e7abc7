#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dui/backend.h"
#include "platform/dui/x11/x11_types.h"

typedef struct _cairo cairo_t;

// One top-level X window for one toolkit window. UI thread only.
//
// Each frame becomes the window's background pixmap: the server repaints exposed parts by itself,
// and the window is mapped only once its first frame is in place, so it never shows up empty.
// Under a compositing manager (one runs when the window is made) the window has a 32-bit visual
// and carries the frame's shadow margin around the client area. Otherwise it is the client area
// alone, shown at full strength, and the X Shape extension cuts off what the frame leaves
// transparent (the rounded corners): nobody would blend those pixels with what lies beneath.
namespace dui::x11 {

class Connection;
class ForeignDialog;
class NativeX11Window;

// The live windows of one connection by X id, for the event dispatch.
using WindowTable = std::unordered_map<XWindow, NativeX11Window*>;

class NativeX11Window final : public NativeWindow {
 public:
  NativeX11Window(Connection& connection, WindowTable& table, const NativeWindowOptions& options,
                  NativeEvents& events);
  ~NativeX11Window() override;
  NativeX11Window(const NativeX11Window&) = delete;
  NativeX11Window& operator=(const NativeX11Window&) = delete;

  void SetCaption(const std::string& caption) override;
  void SetIcon(std::shared_ptr<const Picture> icon) override;
  void SetSize(Size size) override;
  void Centre() override;
  void SetShowState(ShowState state) override;
  void Raise() override;
  bool HasAlpha() const override { return depth_ == 32; }
  void Present(cairo_surface_t* frame, int margin) override;
  void AdoptDialog(long pid) override;
  void ReleaseDialog() override;

  XWindow id() const { return window_; }
  // Where the client area's top-left corner lies on the root window.
  Point ClientOriginOnRoot() const { return OnRoot(offset_, offset_); }
  Size client_size() const { return size_; }
  // One event of this window. It may reach a toolkit hook that destroys this object, so each
  // path ends with the call to the toolkit.
  void HandleEvent(const XEvent& event);
  // An event of the root window or of another program's window, for the dialog this window has
  // adopted; none reaches the toolkit.
  void HandleForeignEvent(const XEvent& event);

 private:
  struct Drag {
    Point pointer;  // on the root window, at the press
    Point origin;   // the window's, at the press
  };

  Point ClientPoint(int x, int y) const { return {x - offset_, y - offset_}; }
  Size WindowSize() const { return {size_.width + 2 * offset_, size_.height + 2 * offset_}; }
  // Where the window's point (x, y) lies on the root window.
  Point OnRoot(int x, int y) const;
  void ApplySizeHints();
  // The window's pixmap for a frame when the window has no alpha: the client area at full
  // strength; the outline is set when it has changed.
  void DrawOpaque(cairo_t* target, cairo_surface_t* frame, int margin);
  void Map();
  void StartDrag(const XButtonEvent& press);
  bool IsIconic() const;
  // Whether a map or unmap notice predates our last change of the window's state.
  bool IsStale(const XEvent& event) const { return event.xany.serial < state_request_; }

  Connection& connection_;
  WindowTable& table_;
  NativeEvents& events_;
  NativeX11Window* owner_;
  XWindow window_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = None;  // our own, for a 32-bit visual
  int offset_ = 0;            // shadow margin around the client area inside the X window
  Size size_;
  ShowState state_ = ShowState::kHidden;
  bool presented_ = false;      // a frame is the window's background
  bool map_pending_ = false;    // shown before its first frame: mapped with it
  bool raise_pending_ = false;  // raised before then: raised after the mapping
  bool positioned_ = false;     // placed by us: the window manager keeps the position
  unsigned long state_request_ = 0;  // serial of our last map, unmap or iconify request
  std::optional<Drag> drag_;
  std::vector<XRectangle> outline_;  // the shape last set, without alpha
  std::unique_ptr<ForeignDialog> dialog_;  // another program's dialog, while it belongs to this window
};

}  // namespace dui::x11
