/*
 * Runs one toolkit window as a top-level X window. Under a compositing manager it uses a 32-bit
 * ARGB visual with the shadow margin inside; otherwise it uses the default visual with no margin.
 * Present paints each frame into a fresh pixmap that becomes the window background. A show request
 * made before the first frame waits for Present to map and raise the window. HandleEvent turns X
 * events into NativeEvents calls, dropping map and unmap notices older than the serial in
 * state_request_. The window is registered in the shared WindowTable while it lives, and any
 * adopted ForeignDialog is held and fed foreign events until it is released or replaced.
 */
#include "platform/dui/x11/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/dui/picture.h"
#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"
#include "platform/dui/x11/foreign_dialog.h"
#include "platform/dui/x11/opaque_frame.h"

namespace dui::x11 {
namespace {

// StructureNotifyMask brings the MapNotify and UnmapNotify notices that HandleEvent uses to track
// the show state.
constexpr long kEventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                            StructureNotifyMask;
// Written as the flags item of _MOTIF_WM_HINTS, it marks only the decorations item as valid, and
// that item is 0, asking for no decorations.
constexpr unsigned long kMotifDecorationsFlag = 1 << 1;
// The _NET_WM_MOVERESIZE direction for a keyboard-less move, and the source indication of a normal
// application.
constexpr long kMoveResizeMove = 8;
constexpr long kSourceApplication = 1;

// _NET_WM_ICON: width, height, then the pixels as non-premultiplied ARGB, one per item.
std::vector<unsigned long> IconData(cairo_surface_t* surface) {
  // Pending drawing must reach the pixel memory before it is read below.
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // An RGB24 surface's top byte is not alpha, so its pixels count as opaque.
  bool has_alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned long> items;
  items.reserve(2 + static_cast<size_t>(width) * height);
  items.push_back(width);
  items.push_back(height);
  for (int y = 0; y < height; ++y) {
    // Rows are addressed by stride, which may be wider than width times four bytes.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = row[x];
      uint32_t alpha = has_alpha ? pixel >> 24 : 0xff;
      uint32_t out = alpha << 24;
      for (int shift : {16, 8, 0}) {
        uint32_t channel = (pixel >> shift) & 0xff;
        // Cairo keeps colours multiplied by alpha; the icon wants them whole.
        if (alpha != 0 && alpha != 0xff) channel = (channel * 0xff + alpha / 2) / alpha;
        // A fully transparent pixel carries no colour.
        out |= (alpha == 0 ? 0 : channel) << shift;
      }
      items.push_back(out);
    }
  }
  return items;
}

}  // namespace

// The dynamic_cast gives null when there is no owner or it is not an X11 window; the window then
// gets the normal window type and no transient hint.
NativeX11Window::NativeX11Window(Connection& connection, WindowTable& table, const NativeWindowOptions& options,
                                 NativeEvents& events)
    : connection_(connection),
      table_(table),
      events_(events),
      owner_(dynamic_cast<NativeX11Window*>(options.owner)),
      size_(options.size) {
  Display* display = connection_.display();
  const Atoms& atoms = connection_.atoms();
  XVisualInfo argb{};
  XSetWindowAttributes attributes{};
  unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
  // Without a compositing manager a 32-bit window's alpha would be shown as black: the corners
  // and the shadow are then left out.
  if (connection_.IsComposited() &&
      XMatchVisualInfo(display, connection_.screen(), 32, TrueColor, &argb) != 0) {
    visual_ = argb.visual;
    depth_ = 32;
    colormap_ = XCreateColormap(display, connection_.root(), visual_, AllocNone);
    attributes.colormap = colormap_;
    mask |= CWColormap;
    offset_ = options.margin;
  } else {
    visual_ = DefaultVisual(display, connection_.screen());
    depth_ = DefaultDepth(display, connection_.screen());
  }
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  attributes.event_mask = kEventMask;
  // With a 400x300 client and a margin of 16 this is 432x332.
  Size window_size = WindowSize();
  window_ = XCreateWindow(display, connection_.root(), 0, 0, static_cast<unsigned>(window_size.width),
                          static_cast<unsigned>(window_size.height), 0, depth_, InputOutput, visual_, mask,
                          &attributes);
  // From here the connection's dispatch can route this window's events; the destructor removes the
  // entry.
  table_[window_] = this;

  // XClassHint takes non-const strings, so a copy is passed. The same name serves as both instance
  // and class.
  std::string class_name = options.class_name;
  XClassHint class_hint{class_name.data(), class_name.data()};
  XSetClassHint(display, window_, &class_hint);
  SetCaption(options.caption);
  // A window manager's close button then arrives as a WM_PROTOCOLS ClientMessage, handled in
  // HandleEvent.
  Atom protocols[] = {atoms.wm_delete_window};
  XSetWMProtocols(display, window_, protocols, 1);
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(display, window_, &wm_hints);
  // The window draws its own caption and border.
  connection_.WriteLongs(window_, atoms.motif_wm_hints, atoms.motif_wm_hints, {kMotifDecorationsFlag, 0, 0, 0, 0});
  connection_.WriteLongs(window_, atoms.net_wm_window_type, XA_ATOM,
                         {owner_ ? atoms.net_wm_window_type_dialog : atoms.net_wm_window_type_normal});
  if (owner_) XSetTransientForHint(display, window_, owner_->window_);
  // The pid lets windows be found by process, as FindShownTopLevelByPid does.
  connection_.WriteLongs(window_, atoms.net_wm_pid, XA_CARDINAL, {static_cast<unsigned long>(getpid())});
  ApplySizeHints();
}

NativeX11Window::~NativeX11Window() {
  // Removed before destruction so no later event is dispatched to a freed object.
  table_.erase(window_);
  XDestroyWindow(connection_.display(), window_);
  if (colormap_ != None) XFreeColormap(connection_.display(), colormap_);
  // No loop may wait on the connection again soon (a modal run has just ended): the window goes now.
  XFlush(connection_.display());
}

void NativeX11Window::SetCaption(const std::string& caption) {
  // Both the UTF-8 EWMH name and the legacy WM_NAME are set, for window managers that read either.
  connection_.WriteUtf8(window_, connection_.atoms().net_wm_name, caption);
  connection_.WriteUtf8(window_, XA_WM_NAME, caption);
}

void NativeX11Window::SetIcon(std::shared_ptr<const Picture> icon) {
  // A null icon leaves whatever icon was set before.
  if (icon == nullptr) return;
  connection_.WriteLongs(window_, connection_.atoms().net_wm_icon, XA_CARDINAL, IconData(icon->surface()));
}

void NativeX11Window::SetSize(Size size) {
  size_ = size;
  Size window_size = WindowSize();
  XResizeWindow(connection_.display(), window_, static_cast<unsigned>(window_size.width),
                static_cast<unsigned>(window_size.height));
  // The hints pin the minimum and maximum to the window size, so they must follow every resize.
  ApplySizeHints();
}

void NativeX11Window::Centre() {
  Display* display = connection_.display();
  // Without an owner, the whole screen is the area centred on.
  Rect area{0, 0, DisplayWidth(display, connection_.screen()), DisplayHeight(display, connection_.screen())};
  if (owner_) {
    Point origin = owner_->ClientOriginOnRoot();
    area = {origin.x, origin.y, origin.x + owner_->size_.width, origin.y + owner_->size_.height};
  }
  // The offset is taken off so that the client area is centred, not the X window with its margin.
  // For example, an area width of 1000, a client width of 400 and an offset of 16 give left + 300
  // - 16.
  int x = area.left + (area.Width() - size_.width) / 2 - offset_;
  int y = area.top + (area.Height() - size_.height) / 2 - offset_;
  XMoveWindow(display, window_, x, y);
  // Once set, the size hints carry USPosition so that the window manager keeps this place.
  positioned_ = true;
  ApplySizeHints();
}

void NativeX11Window::SetShowState(ShowState state) {
  Display* display = connection_.display();
  state_ = state;
  map_pending_ = false;
  raise_pending_ = false;
  // Taken before the request is sent, so notices caused by earlier requests have smaller serials
  // and are dropped as stale. Clearing the pending flags cancels a deferred map or raise.
  state_request_ = NextRequest(display);
  switch (state) {
    case ShowState::kNormal:
      if (presented_) {
        Map();
      } else {
        map_pending_ = true;
      }
      break;
    case ShowState::kHidden:
      // Withdrawing also tells a window manager that the window is no longer managed.
      XWithdrawWindow(display, window_, connection_.screen());
      break;
    case ShowState::kMinimised:
      if (connection_.WindowManagerRuns()) {
        XIconifyWindow(display, window_, connection_.screen());
      } else {
        // No window manager keeps an icon: the window leaves the screen until it is shown again.
        XUnmapWindow(display, window_);
      }
      break;
  }
}

void NativeX11Window::Raise() {
  // Raising applies only to a shown window; before the first frame it is deferred to Present.
  if (state_ != ShowState::kNormal) return;
  if (map_pending_) {
    raise_pending_ = true;
    return;
  }
  ShowNormalAndRaise(connection_, window_);
}

void NativeX11Window::Present(cairo_surface_t* frame, int margin) {
  Display* display = connection_.display();
  Size window_size = WindowSize();
  // A fresh pixmap for each frame, at the window's size and depth.
  Pixmap pixmap = XCreatePixmap(display, window_, static_cast<unsigned>(window_size.width),
                                static_cast<unsigned>(window_size.height), static_cast<unsigned>(depth_));
  cairo_surface_t* target = cairo_xlib_surface_create(display, pixmap, visual_, window_size.width, window_size.height);
  cairo_t* cr = cairo_create(target);
  // SOURCE replaces pixels, alpha included, instead of blending over the pixmap's undefined
  // contents.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (depth_ == 32) {
    // The frame's margin may differ from offset_. With offset 16 and margin 24 the frame is drawn
    // at -8, cutting 8 pixels from each side.
    cairo_set_source_surface(cr, frame, offset_ - margin, offset_ - margin);
    cairo_paint(cr);
  } else {
    DrawOpaque(cr, frame, margin);
  }
  cairo_destroy(cr);
  // Finishing makes cairo's drawing reach the pixmap before it becomes the background.
  cairo_surface_finish(target);
  cairo_surface_destroy(target);
  XSetWindowBackgroundPixmap(display, window_, pixmap);
  XFreePixmap(display, pixmap);  // the window keeps it as long as it needs it
  // The whole window is repainted with the new background.
  XClearWindow(display, window_);
  presented_ = true;
  if (map_pending_) {
    map_pending_ = false;
    // A new serial for the deferred map, so unmap notices from before it count as stale.
    state_request_ = NextRequest(display);
    Map();
    if (raise_pending_) {
      raise_pending_ = false;
      ShowNormalAndRaise(connection_, window_);
    }
  }
}

void NativeX11Window::DrawOpaque(cairo_t* target, cairo_surface_t* frame, int margin) {
  // The shadow margin is cut off.
  cairo_surface_t* client = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_.width, size_.height);
  cairo_t* cr = cairo_create(client);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, frame, -margin, -margin);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The rectangles returned here become the window's bounding shape below.
  std::vector<XRectangle> outline = FlattenForOpaqueWindow(client);
  cairo_set_source_surface(target, client, 0, 0);
  cairo_paint(target);
  cairo_surface_destroy(client);
  if (!connection_.has_shape()) return;  // square corners then
  const auto same = [](const XRectangle& a, const XRectangle& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  // An unchanged outline sends no shape request, which would otherwise happen on every frame.
  if (std::equal(outline.begin(), outline.end(), outline_.begin(), outline_.end(), same)) return;
  outline_ = std::move(outline);
  // YXBanded tells the server that the rectangles are sorted by y, then x, in bands; the list must
  // keep that order.
  XShapeCombineRectangles(connection_.display(), window_, ShapeBounding, 0, 0, outline_.data(),
                          static_cast<int>(outline_.size()), ShapeSet, YXBanded);
}

void NativeX11Window::AdoptDialog(long pid) {
  dialog_.reset();  // one at a time: it stops looking for the one before
  // The old watch is destroyed first so that it gives back the root window's mask before the new
  // one reads that mask as this connection's own.
  dialog_ = std::make_unique<ForeignDialog>(connection_, table_, *this, pid);
}

void NativeX11Window::ReleaseDialog() { dialog_.reset(); }

void NativeX11Window::HandleForeignEvent(const XEvent& event) {
  if (dialog_) dialog_->HandleEvent(event);
}

void NativeX11Window::HandleEvent(const XEvent& event) {
  switch (event.type) {
    case ButtonPress: {
      // Only the first button drives presses, releases and drags.
      if (event.xbutton.button != Button1) return;
      // This window takes no input while the dialog is open: a click brings the dialog to the
      // front, so that the window does not look frozen behind it.
      if (dialog_) {
        dialog_->Raise();
        return;
      }
      Point point = ClientPoint(event.xbutton.x, event.xbutton.y);
      if (events_.IsDragArea(point)) {
        StartDrag(event.xbutton);
        return;
      }
      events_.OnPointerPress(point);
      return;
    }
    case ButtonRelease:
      if (event.xbutton.button != Button1) return;
      // A release that ends a drag of our own does not reach the toolkit.
      if (drag_) {
        drag_.reset();
        return;
      }
      events_.OnPointerRelease(ClientPoint(event.xbutton.x, event.xbutton.y));
      return;
    case MotionNotify:
      if (drag_) {
        // The new corner is the corner at the press plus how far the pointer has moved. A corner
        // at (100,50), a press at (300,200) and motion to (310,195) give (110,45).
        XMoveWindow(connection_.display(), window_, drag_->origin.x + event.xmotion.x_root - drag_->pointer.x,
                    drag_->origin.y + event.xmotion.y_root - drag_->pointer.y);
        return;
      }
      events_.OnPointerMove(ClientPoint(event.xmotion.x, event.xmotion.y));
      return;
    case LeaveNotify:
      // Moving into a child window is not leaving this one, and during a drag the pointer may run
      // ahead of the window.
      if (drag_ || event.xcrossing.detail == NotifyInferior) return;
      events_.OnPointerLeave();
      return;
    case ClientMessage:
      if (event.xclient.message_type != connection_.atoms().wm_protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != connection_.atoms().wm_delete_window) {
        return;
      }
      events_.OnCloseRequest();
      return;
    case MapNotify:
      if (IsStale(event)) return;
      state_ = ShowState::kNormal;
      events_.OnShowStateChanged(state_);
      return;
    case UnmapNotify:
      if (IsStale(event)) return;
      // A window no longer shown ends any drag in progress.
      drag_.reset();
      // Without a window manager our own minimise is an unmapping too.
      state_ = state_ == ShowState::kMinimised || IsIconic() ? ShowState::kMinimised : ShowState::kHidden;
      events_.OnShowStateChanged(state_);
      return;
    default:
      return;
  }
}

Point NativeX11Window::OnRoot(int x, int y) const {
  int root_x = 0;
  int root_y = 0;
  ::Window child = None;
  XTranslateCoordinates(connection_.display(), window_, connection_.root(), x, y, &root_x, &root_y, &child);
  return {root_x, root_y};
}

void NativeX11Window::ApplySizeHints() {
  // The flags are set fresh on each call, so the size hints are replaced whole each time.
  XSizeHints* hints = XAllocSizeHints();
  Size window_size = WindowSize();
  // A fixed size: the window manager offers no resizing.
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = window_size.width;
  hints->min_height = hints->max_height = window_size.height;
  if (positioned_) hints->flags |= PPosition | USPosition;
  XSetWMNormalHints(connection_.display(), window_, hints);
  XFree(hints);
}

void NativeX11Window::Map() { XMapWindow(connection_.display(), window_); }

void NativeX11Window::StartDrag(const XButtonEvent& press) {
  if (connection_.WindowManagerSupports(connection_.atoms().net_wm_moveresize)) {
    // The window manager moves the window; it needs the pointer, which the press grabbed for us.
    XUngrabPointer(connection_.display(), press.time);
    connection_.SendToWindowManager(
        window_, connection_.atoms().net_wm_moveresize,
        {press.x_root, press.y_root, kMoveResizeMove, static_cast<long>(press.button), kSourceApplication});
    return;
  }
  // The X window's own corner is recorded, not the client's, because XMoveWindow places that
  // corner.
  drag_ = Drag{{press.x_root, press.y_root}, OnRoot(0, 0)};
}

bool NativeX11Window::IsIconic() const {
  const Atom wm_state = connection_.atoms().wm_state;
  // WM_STATE is kept by a window manager. It is absent without one, and this then reports false.
  std::vector<unsigned long> state = connection_.ReadLongs(window_, wm_state, wm_state);
  return !state.empty() && state[0] == IconicState;
}

}  // namespace dui::x11
