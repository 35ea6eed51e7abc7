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
  connection_.IgnoringGoneWindows([&] {
    // Selected before the first look: a window that shows after it is announced by an event.
    root_mask_ = OwnMask(connection_.root());
    XSelectInput(connection_.display(), connection_.root(), root_mask_ | SubstructureNotifyMask);
    watching_root_ = true;
    LookForDialog();
  });
}

ForeignDialog::~ForeignDialog() {
  connection_.IgnoringGoneWindows([&] {
    StopWatchingRoot();
    while (!watched_.empty()) Unwatch(watched_.back().first, false);
  });
}

void ForeignDialog::HandleEvent(const XEvent& event) {
  if (event.type == DestroyNotify) {
    Unwatch(event.xdestroywindow.window, true);
    return;
  }
  if (dialog_ != None) {
    // Its program may size the dialog again after it has shown, as if it knew better.
    if (event.type == ConfigureNotify && event.xconfigure.window == dialog_) {
      connection_.IgnoringGoneWindows([&] { Place(false); });
    }
    return;
  }
  switch (event.type) {
    case ReparentNotify:
      connection_.IgnoringGoneWindows([&] {
        // A window manager has put a window in its frame. Should it map the frame first, only the
        // window's own map event says that it shows: watched when it is the dialog process's.
        const XWindow window = event.xreparent.window;
        if (event.xreparent.parent != connection_.root() && !ours_.contains(window) && IsOfProcess(window)) {
          Watch(window);
        }
        LookForDialog();
      });
      return;
    case MapNotify:
      connection_.IgnoringGoneWindows([&] { LookForDialog(); });
      return;
    default:
      return;
  }
}

void ForeignDialog::Raise() const {
  if (dialog_ != None) connection_.IgnoringGoneWindows([&] { ShowNormalAndRaise(connection_, dialog_); });
}

void ForeignDialog::LookForDialog() {
  if (std::optional<XWindow> window = FindShownTopLevelByPid(connection_, pid_)) Attach(*window);
}

void ForeignDialog::Attach(XWindow window) {
  dialog_ = window;
  XSetTransientForHint(connection_.display(), dialog_, owner_.id());
  // Found: from now on only the dialog's own size changes matter, also inside a window
  // manager's frame.
  StopWatchingRoot();
  for (size_t i = watched_.size(); i-- > 0;) {
    if (watched_[i].first != dialog_) Unwatch(watched_[i].first, false);
  }
  Watch(dialog_);
  Place(true);
  Log("dialog of process {} attached to window 0x{:x}", pid_, owner_.id());
}

bool ForeignDialog::IsOfProcess(XWindow window) const {
  const std::vector<unsigned long> owner = connection_.ReadLongs(window, connection_.atoms().net_wm_pid, XA_CARDINAL);
  return !owner.empty() && static_cast<long>(owner[0]) == pid_;
}

long ForeignDialog::OwnMask(XWindow window) const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(connection_.display(), window, &attributes) != 0 ? attributes.your_event_mask : 0;
}

void ForeignDialog::Watch(XWindow window) {
  for (const auto& [watched, mask] : watched_) {
    if (watched == window) return;
  }
  const long mask = OwnMask(window);
  // Its map, size and end.
  XSelectInput(connection_.display(), window, mask | StructureNotifyMask);
  watched_.emplace_back(window, mask);
}

void ForeignDialog::Unwatch(XWindow window, bool gone) {
  for (auto it = watched_.begin(); it != watched_.end(); ++it) {
    if (it->first != window) continue;
    if (!gone) XSelectInput(connection_.display(), window, it->second);
    watched_.erase(it);
    return;
  }
}

void ForeignDialog::StopWatchingRoot() {
  if (!watching_root_) return;
  XSelectInput(connection_.display(), connection_.root(), root_mask_);
  watching_root_ = false;
}

void ForeignDialog::Place(bool centre) {
  Display* display = connection_.display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, dialog_, &attributes) == 0) return;  // gone already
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
  if (!too_large) asked_.reset();
  if (!centre && (!too_large || asked_ == size)) return;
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
  asked_ = size;
  Log("dialog of process {}: {}x{} at ({},{}) in the work area {}x{} at ({},{})", pid_, size.width, size.height,
      origin.x, origin.y, area.Width(), area.Height(), area.left, area.top);
}

}  // namespace dui::x11
