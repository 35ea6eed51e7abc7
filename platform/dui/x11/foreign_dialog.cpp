#include "platform/dui/x11/foreign_dialog.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "platform/dui/log.h"
#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"

namespace dui::x11 {

ForeignDialog::ForeignDialog(const Connection& connection, const WindowTable& ours, const NativeX11Window& owner,
                             long pid)
    : connection_(connection), ours_(ours), owner_(owner), pid_(pid) {
  // Selected before the first look: a window that shows after it is announced by an event.
  XSelectInput(connection_.display(), connection_.root(), SubstructureNotifyMask);
  LookForDialog();
}

ForeignDialog::~ForeignDialog() { XSelectInput(connection_.display(), connection_.root(), NoEventMask); }

void ForeignDialog::HandleEvent(const XEvent& event) {
  if (dialog_ != None) {
    // Its program may size the dialog again after it has shown, as if it knew better.
    if (event.type == ConfigureNotify && event.xconfigure.window == dialog_) Place(false);
    return;
  }
  switch (event.type) {
    case ReparentNotify:
      // A window manager has put a window in its frame. Should it map the frame first, only the
      // window's own map event says that it shows. Never one of ours: selecting input on it here
      // would replace the events our window asked for.
      if (event.xreparent.parent != connection_.root() && !ours_.contains(event.xreparent.window)) {
        XSelectInput(connection_.display(), event.xreparent.window, StructureNotifyMask);
      }
      LookForDialog();
      return;
    case MapNotify:
      LookForDialog();
      return;
    default:
      return;
  }
}

void ForeignDialog::Raise() const {
  if (dialog_ != None) ShowNormalAndRaise(connection_, dialog_);
}

void ForeignDialog::LookForDialog() {
  if (std::optional<XWindow> window = FindShownTopLevelByPid(connection_, pid_)) Attach(*window);
}

void ForeignDialog::Attach(XWindow window) {
  dialog_ = window;
  Display* display = connection_.display();
  XSetTransientForHint(display, dialog_, owner_.id());
  // Found: from now on only the dialog's own size changes matter, also inside a window
  // manager's frame.
  XSelectInput(display, connection_.root(), NoEventMask);
  XSelectInput(display, dialog_, StructureNotifyMask);
  Place(true);
  Log("dialog of process {} attached to window 0x{:x}", pid_, owner_.id());
}

void ForeignDialog::Place(bool centre) {
  Display* display = connection_.display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, dialog_, &attributes) == 0) return;  // gone already (logged)
  // The window manager's frame around the dialog (left, right, top, bottom): the whole of it must
  // fit.
  std::vector<unsigned long> extents =
      connection_.ReadLongs(dialog_, connection_.atoms().net_frame_extents, XA_CARDINAL);
  extents.resize(4, 0);
  const int frame_width = static_cast<int>(extents[0] + extents[1]);
  const int frame_height = static_cast<int>(extents[2] + extents[3]);
  const Rect area = connection_.WorkArea();
  const Size size{std::min(attributes.width, area.Width() - frame_width),
                  std::min(attributes.height, area.Height() - frame_height)};
  const bool too_large = size.width != attributes.width || size.height != attributes.height;
  if (!centre && !too_large) return;
  const Size outer{size.width + frame_width, size.height + frame_height};
  Point origin;
  if (centre) {
    const Point owner_origin = owner_.ClientOriginOnRoot();
    const Size owner_size = owner_.client_size();
    origin = {owner_origin.x + (owner_size.width - outer.width) / 2,
              owner_origin.y + (owner_size.height - outer.height) / 2};
  } else {
    // Where the frame's corner is now.
    ::Window child = None;
    XTranslateCoordinates(display, dialog_, connection_.root(), 0, 0, &origin.x, &origin.y, &child);
    origin = {origin.x - static_cast<int>(extents[0]), origin.y - static_cast<int>(extents[2])};
  }
  // Inside the work area. With the usual north-west gravity a window manager places the frame's
  // corner where the window is asked to go.
  origin = {std::clamp(origin.x, area.left, std::max(area.left, area.right - outer.width)),
            std::clamp(origin.y, area.top, std::max(area.top, area.bottom - outer.height))};
  XMoveResizeWindow(display, dialog_, origin.x, origin.y, static_cast<unsigned>(std::max(size.width, 1)),
                    static_cast<unsigned>(std::max(size.height, 1)));
  Log("dialog of process {}: {}x{} at ({},{}) in the work area {}x{} at ({},{})", pid_, size.width, size.height,
      origin.x, origin.y, area.Width(), area.Height(), area.left, area.top);
}

}  // namespace dui::x11
