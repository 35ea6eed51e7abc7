/*
 * Wraps one Xlib display connection. Open installs a process-wide error handler once and connects.
 * The constructor interns every atom of Atoms in one request and checks for the Shape extension.
 * Queries about the window manager, the compositor and the work area read root-window properties
 * through ReadLongs. IgnoringGoneWindows registers a display and starting serial in a global,
 * mutex-guarded list, which the error handler consults to drop BadWindow errors from that span of
 * requests.
 */
#include "platform/dui/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/dui/log.h"

namespace dui::x11 {
namespace {

// The requests whose BadWindow errors are expected: those of a connection from a serial on, while
// IgnoringGoneWindows runs on it.
struct GoneWindowsIgnored {
  // Serials at or after first_serial on this display are covered until the entry is removed.
  Display* display;
  unsigned long first_serial;
};
std::mutex g_ignored_mutex;
std::vector<GoneWindowsIgnored> g_ignored;  // guarded by g_ignored_mutex

bool Ignored(Display* display, const XErrorEvent& error) {
  // Only BadWindow is ever dropped; any other error code is logged even inside an ignoring span.
  if (error.error_code != BadWindow) return false;
  std::lock_guard lock(g_ignored_mutex);
  return std::any_of(g_ignored.begin(), g_ignored.end(), [&](const GoneWindowsIgnored& ignored) {
    // Requests issued on the same display by later code would also match while an entry is
    // present, since serials only grow.
    return ignored.display == display && error.serial >= ignored.first_serial;
  });
}

// Process-wide in Xlib. Logs and goes on: Xlib's default handler would end the process.
int LogError(Display* display, XErrorEvent* error) {
  // Xlib ignores the return value; returning, rather than exiting, keeps the process running.
  if (Ignored(display, *error)) return 0;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  Log("X error: {} (request {}.{}, resource 0x{:x})", text, error->request_code, error->minor_code,
      error->resourceid);
  return 0;
}

// Enough for any list of windows or icon a program sets (in 32-bit units).
constexpr long kMaxPropertyLongs = 1 << 22;

}  // namespace

std::unique_ptr<Connection> Connection::Open(const char* name) {
  static std::once_flag handler_installed;
  // Installed once per process, as the handler is global to Xlib, before the first display opens.
  std::call_once(handler_installed, [] { XSetErrorHandler(&LogError); });
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    // Only for the message: a null name means Xlib used DISPLAY, which may itself be unset.
    const char* shown = name ? name : getenv("DISPLAY");
    Log("cannot open the X display \"{}\"", shown ? shown : "");
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display)
    : display_(display), screen_(DefaultScreen(display)), root_(RootWindow(display, screen_)) {
  // The compositing-manager selection is per screen, e.g. _NET_WM_CM_S0 for screen 0.
  std::string cm = fmt::format("_NET_WM_CM_S{}", screen_);
  const char* names[] = {"UTF8_STRING",
                         "WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "WM_STATE",
                         "WM_CHANGE_STATE",
                         "_MOTIF_WM_HINTS",
                         "_NET_SUPPORTED",
                         "_NET_SUPPORTING_WM_CHECK",
                         "_NET_CLIENT_LIST",
                         "_NET_ACTIVE_WINDOW",
                         "_NET_WM_MOVERESIZE",
                         "_NET_WM_NAME",
                         "_NET_WM_ICON",
                         "_NET_WM_PID",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_NORMAL",
                         "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_WORKAREA",
                         "_NET_CURRENT_DESKTOP",
                         "_NET_FRAME_EXTENTS",
                         cm.c_str()};
  constexpr int kCount = sizeof(names) / sizeof(names[0]);
  // The names are copied in order into the fields of Atoms, so the list must match that struct
  // field for field.
  static_assert(sizeof(Atoms) == kCount * sizeof(Atom), "one name per atom, in the order of Atoms");
  Atom atoms[kCount];
  // One round trip for all atoms; False creates any atom that does not yet exist.
  XInternAtoms(display_, const_cast<char**>(names), kCount, False, atoms);
  std::copy(atoms, atoms + kCount, reinterpret_cast<Atom*>(&atoms_));
  int event_base = 0;
  int error_base = 0;
  // Only the presence of the extension is kept; the bases are not used.
  has_shape_ = XShapeQueryExtension(display_, &event_base, &error_base) != 0;
}

Connection::~Connection() { XCloseDisplay(display_); }

bool Connection::WindowManagerRuns() const {
  std::vector<unsigned long> check = ReadLongs(root_, atoms_.net_supporting_wm_check, XA_WINDOW);
  if (check.empty()) return false;
  // The id left behind by a window manager that has ended names no window, or another one.
  std::vector<unsigned long> self = ReadLongs(check[0], atoms_.net_supporting_wm_check, XA_WINDOW);
  return !self.empty() && self[0] == check[0];
}

bool Connection::WindowManagerSupports(Atom atom) const {
  if (!WindowManagerRuns()) return false;
  std::vector<unsigned long> supported = ReadLongs(root_, atoms_.net_supported, XA_ATOM);
  return std::find(supported.begin(), supported.end(), atom) != supported.end();
}

bool Connection::IsComposited() const { return XGetSelectionOwner(display_, atoms_.net_wm_cm) != None; }

Rect Connection::WorkArea() const {
  const Rect screen{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  // A window manager that has ended may have left its last work area behind.
  if (!WindowManagerRuns()) return screen;
  // Four items (x, y, width, height) per desktop.
  std::vector<unsigned long> areas = ReadLongs(root_, atoms_.net_workarea, XA_CARDINAL);
  std::vector<unsigned long> current = ReadLongs(root_, atoms_.net_current_desktop, XA_CARDINAL);
  // With no current-desktop property, the first desktop is assumed.
  const size_t desktop = current.empty() ? 0 : current[0];
  // With 8 items there are two desktops; desktop 2 or above falls back to the whole screen.
  if (desktop >= areas.size() / 4) return screen;
  // For desktop 1 the items are areas[4] to areas[7]; each is cast through long to int.
  const auto item = [&](size_t i) { return static_cast<int>(static_cast<long>(areas[desktop * 4 + i])); };
  // Clipped to the screen; an area lying wholly off screen, or of zero size, gives the whole
  // screen.
  const Rect area = Rect{item(0), item(1), item(0) + item(2), item(1) + item(3)}.Intersect(screen);
  return area.IsEmpty() ? screen : area;
}

std::vector<unsigned long> Connection::ReadLongs(XWindow window, Atom property, Atom type) const {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // Reads at most kMaxPropertyLongs 32-bit units; anything beyond that is not returned. A property
  // of another type or format gives an empty result.
  if (XGetWindowProperty(display_, window, property, 0, kMaxPropertyLongs, False, type, &actual_type, &format,
                         &count, &left, &data) == Success &&
      format == 32 && data != nullptr) {
    // Xlib hands format-32 items over as longs, whatever the size of long.
    auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  // Freed whether or not the format matched, since Xlib may return data for a mismatched property.
  if (data) XFree(data);
  return values;
}

std::string Connection::ReadBytes(XWindow window, Atom property, Atom type) const {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string bytes;
  if (XGetWindowProperty(display_, window, property, 0, kMaxPropertyLongs, False, type, &actual_type, &format,
                         &count, &left, &data) == Success &&
      format == 8 && data != nullptr) {
    // For format 8, count is a number of bytes, so text with embedded zeros is kept whole.
    bytes.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return bytes;
}

void Connection::WriteLongs(XWindow window, Atom property, Atom type, const std::vector<unsigned long>& values) const {
  // Format 32 takes an array of longs in Xlib, which is why the values are unsigned long.
  XChangeProperty(display_, window, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void Connection::WriteUtf8(XWindow window, Atom property, std::string_view text) const {
  XChangeProperty(display_, window, property, atoms_.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

void Connection::SendToWindowManager(XWindow window, Atom type, const std::vector<long>& data) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  // A client message holds five longs: extra values are dropped, and missing ones stay 0 from the
  // zeroed event.
  for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  // Sent to the root window with these masks, the window manager receives the message as a request
  // about `window`.
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void Connection::IgnoringGoneWindows(const std::function<void()>& requests) const {
  // NextRequest gives the serial of the first request `requests` will send.
  const GoneWindowsIgnored ignored{display_, NextRequest(display_)};
  {
    std::lock_guard lock(g_ignored_mutex);
    g_ignored.push_back(ignored);
  }
  requests();
  // Their errors have all come in once the server has answered a request sent after them.
  XSync(display_, False);
  std::lock_guard lock(g_ignored_mutex);
  // Removes only this call's entry, matched by display and serial, leaving entries of other calls
  // in place.
  g_ignored.erase(std::find_if(g_ignored.begin(), g_ignored.end(), [&](const GoneWindowsIgnored& entry) {
    return entry.display == ignored.display && entry.first_serial == ignored.first_serial;
  }));
}

}  // namespace dui::x11
