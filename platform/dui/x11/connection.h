#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dui/geometry.h"
#include "platform/dui/x11/x11_types.h"

// One connection to an X server with the atoms the toolkit uses. Xlib is used on a connection by
// one thread only (the UI thread for the backend's; a test's own thread for a test's second
// connection). X errors never end the process: they are logged through the toolkit's log, since
// a window of another program that we look at may vanish at any moment; where that is expected,
// IgnoringGoneWindows leaves it out of the log.
namespace dui::x11 {

struct Atoms {
  Atom utf8_string;
  Atom wm_protocols;
  Atom wm_delete_window;
  Atom wm_state;
  Atom wm_change_state;
  Atom motif_wm_hints;
  Atom net_supported;
  Atom net_supporting_wm_check;
  Atom net_client_list;
  Atom net_active_window;
  Atom net_wm_moveresize;
  Atom net_wm_name;
  Atom net_wm_icon;
  Atom net_wm_pid;
  Atom net_wm_window_type;
  Atom net_wm_window_type_normal;
  Atom net_wm_window_type_dialog;
  Atom net_workarea;
  Atom net_current_desktop;
  Atom net_frame_extents;
  Atom net_wm_cm;  // _NET_WM_CM_S<screen>: owned by the screen's compositing manager
};

class Connection {
 public:
  // Connects to `name` (nullptr: the DISPLAY environment variable). nullptr, logged, when no
  // display can be opened.
  static std::unique_ptr<Connection> Open(const char* name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  int screen() const { return screen_; }
  XWindow root() const { return root_; }
  const Atoms& atoms() const { return atoms_; }
  // Whether the server has the Shape extension (windows of any outline).
  bool has_shape() const { return has_shape_; }

  // Whether an EWMH window manager runs: its check window names itself.
  bool WindowManagerRuns() const;
  // Whether such a window manager announces `atom` as supported.
  bool WindowManagerSupports(Atom atom) const;
  // Whether a compositing manager blends 32-bit windows on this screen.
  bool IsComposited() const;
  // Where windows may lie on the root window: the current desktop's work area, as the window
  // manager announces it (the screen less its panels), else the whole screen.
  Rect WorkArea() const;

  // A format-32 property of type `type` (AnyPropertyType: any); empty when missing or the window
  // has gone.
  std::vector<unsigned long> ReadLongs(XWindow window, Atom property, Atom type) const;
  // A format-8 property as bytes; empty when missing.
  std::string ReadBytes(XWindow window, Atom property, Atom type) const;
  void WriteLongs(XWindow window, Atom property, Atom type, const std::vector<unsigned long>& values) const;
  void WriteUtf8(XWindow window, Atom property, std::string_view text) const;
  // A client message in the EWMH form, sent to the root window where the window manager reads it.
  void SendToWindowManager(XWindow window, Atom type, const std::vector<long>& data) const;

  // Runs `requests`, which concern windows of other programs, and waits until the server has
  // handled them: the errors they cause because such a window has gone meanwhile (BadWindow) are
  // expected and not logged; every other error is.
  void IgnoringGoneWindows(const std::function<void()>& requests) const;

 private:
  Connection(Display* display);

  Display* display_;
  int screen_;
  XWindow root_;
  Atoms atoms_;
  bool has_shape_ = false;
};

}  // namespace dui::x11
