#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/dui/x11/x11_types.h"

// Finding a top-level window of any program by its class or its process, and bringing a window
// to the front.
namespace dui::x11 {

class Connection;

// The top-level windows of every program, mapped or not, each once: the window manager's client
// list first, then the root window's children and, under a reparenting window manager, their
// children.
std::vector<XWindow> TopLevelWindows(const Connection& connection);

// The first top-level window whose WM_CLASS class is `class_name`, mapped or not.
std::optional<XWindow> FindTopLevelByClass(const Connection& connection, std::string_view class_name);

// The first top-level window of the process `pid` (its _NET_WM_PID) that is on the screen: a
// program's hidden windows (a toolkit's group leader) carry its pid too.
std::optional<XWindow> FindShownTopLevelByPid(const Connection& connection, long pid);

// Shows the window in its normal state (mapped, not iconic) and raises and focuses it: through
// the window manager when it supports _NET_ACTIVE_WINDOW, else directly. Returns once the
// server has the requests.
void ShowNormalAndRaise(const Connection& connection, XWindow window);

}  // namespace dui::x11
