#pragma once

#include <X11/Xlib.h>

#include "platform/dui/x11/native_window.h"
#include "platform/dui/x11/x11_types.h"

// Another program's dialog that belongs to one of our windows while it is open, such as a folder
// picker we started. That program knows nothing of our window, so we do for its dialog what a
// toolkit does for its own: once its top-level window shows (found by the program's process id),
// make it transient for our window (a window manager then keeps it above ours and hands it the
// focus) and centre it on our window; whenever it is larger than the screen's work area, shrink
// it to fit. UI thread only, on the connection of the owner's backend.
namespace dui::x11 {

class Connection;

class ForeignDialog {
 public:
  // Starts looking for a shown top-level window of the process `pid`; the root window's
  // structure events tell when one may have appeared.
  ForeignDialog(const Connection& connection, const WindowTable& ours, const NativeX11Window& owner, long pid);
  // Stops looking; the dialog itself is left as it is.
  ~ForeignDialog();
  ForeignDialog(const ForeignDialog&) = delete;
  ForeignDialog& operator=(const ForeignDialog&) = delete;

  // An event of the root window or of a window put in a window manager's frame since.
  void HandleEvent(const XEvent& event);
  // Brings the dialog to the front with the focus, once it has shown.
  void Raise() const;

 private:
  void LookForDialog();
  void Attach(XWindow window);
  // Shrinks the dialog to the work area when it is larger than that, and centres it on the owner
  // within the work area; without `centre` it is moved only as far as it must to stay inside,
  // and left alone when it fits.
  void Place(bool centre);

  const Connection& connection_;
  const WindowTable& ours_;
  const NativeX11Window& owner_;
  const long pid_;
  XWindow dialog_ = None;
};

}  // namespace dui::x11
