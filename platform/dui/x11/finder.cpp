#include "platform/dui/x11/finder.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "platform/dui/x11/connection.h"

namespace dui::x11 {
namespace {

std::vector<XWindow> Children(const Connection& connection, XWindow parent) {
  ::Window root = None;
  ::Window up = None;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<XWindow> list;
  // Fails (logged by the error handler) when the window has just gone.
  if (XQueryTree(connection.display(), parent, &root, &up, &children, &count) != 0 && children != nullptr) {
    list.assign(children, children + count);
  }
  if (children) XFree(children);
  return list;
}

bool HasClass(const Connection& connection, XWindow window, std::string_view class_name) {
  XClassHint hint{};
  if (XGetClassHint(connection.display(), window, &hint) == 0) return false;
  bool same = hint.res_class != nullptr && class_name == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return same;
}

bool IsShown(const Connection& connection, XWindow window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(connection.display(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

std::vector<XWindow> TopLevelWindows(const Connection& connection) {
  std::vector<XWindow> candidates = connection.ReadLongs(connection.root(), connection.atoms().net_client_list, XA_WINDOW);
  std::vector<XWindow> top = Children(connection, connection.root());
  candidates.insert(candidates.end(), top.begin(), top.end());
  // A reparenting window manager puts each client window inside a frame of its own.
  for (XWindow frame : top) {
    std::vector<XWindow> inside = Children(connection, frame);
    candidates.insert(candidates.end(), inside.begin(), inside.end());
  }
  std::vector<XWindow> windows;
  for (XWindow window : candidates) {
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.push_back(window);
  }
  return windows;
}

std::optional<XWindow> FindTopLevelByClass(const Connection& connection, std::string_view class_name) {
  for (XWindow window : TopLevelWindows(connection)) {
    if (HasClass(connection, window, class_name)) return window;
  }
  return std::nullopt;
}

std::optional<XWindow> FindShownTopLevelByPid(const Connection& connection, long pid) {
  for (XWindow window : TopLevelWindows(connection)) {
    std::vector<unsigned long> owner = connection.ReadLongs(window, connection.atoms().net_wm_pid, XA_CARDINAL);
    if (!owner.empty() && static_cast<long>(owner[0]) == pid && IsShown(connection, window)) return window;
  }
  return std::nullopt;
}

void ShowNormalAndRaise(const Connection& connection, XWindow window) {
  Display* display = connection.display();
  // Mapping an iconic or withdrawn window makes it normal (a window manager maps it for us).
  XMapRaised(display, window);
  if (connection.WindowManagerSupports(connection.atoms().net_active_window)) {
    // Source 2: the request comes from the user's own action (starting the installer again, or
    // opening our window), so a window manager that prevents focus stealing lets it through.
    connection.SendToWindowManager(window, connection.atoms().net_active_window, {2, CurrentTime, 0});
  } else {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  // Done by the server when this returns: the caller may exit, or look, right away.
  XSync(display, False);
}

}  // namespace dui::x11
