#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/dui/geometry.h"
#include "platform/dui/x11/native_window.h"
#include "platform/dui/x11/x11_types.h"

// Another program's dialog that belongs to one of our windows while it is open, such as a folder
// picker we started. That program knows nothing of our window, so we do for its dialog what a
// toolkit does for its own: once its top-level window shows (found by the program's process id),
// make it transient for our window (a window manager then keeps it above ours and hands it the
// focus) and centre it on our window; whenever it is larger than the screen's work area, shrink
// it to fit. UI thread only, on the connection of the owner's backend.
//
// The watch selects events on the root window (adding to what this connection selects there)
// only until the dialog is found, and on no other program's windows but those of the dialog's
// process; it gives each mask back as it found it. Those windows may go at any moment: the
// errors that causes are not logged.
namespace dui::x11 {

class Connection;

class ForeignDialog {
 public:
  // Starts looking for a shown top-level window of the process `pid`; the root window's
  // structure events tell when one may have appeared.
  ForeignDialog(const Connection& connection, const WindowTable& ours, const NativeX11Window& owner, long pid);
  // Stops looking and watching; the dialog itself is left as it is.
  ~ForeignDialog();
  ForeignDialog(const ForeignDialog&) = delete;
  ForeignDialog& operator=(const ForeignDialog&) = delete;

  // An event of the root window or of a window of the dialog's process.
  void HandleEvent(const XEvent& event);
  // Brings the dialog to the front with the focus, once it has shown.
  void Raise() const;

 private:
  void LookForDialog();
  void Attach(XWindow window);
  // Shrinks the dialog to the work area when it is larger than that, and centres it on the owner
  // within the work area; without `centre` it is moved only as far as it must to stay inside,
  // and left alone when it fits or when the size it needs was asked for already and it has not
  // fitted since (a window manager that keeps a larger minimum answers every request with the
  // size unchanged: asking again would only go round).
  void Place(bool centre);
  // Whether the window carries the dialog's process id.
  bool IsOfProcess(XWindow window) const;
  // This connection's own event mask on the window; 0 when it has gone.
  long OwnMask(XWindow window) const;
  // Selects the structure events of a window of the dialog's process (once).
  void Watch(XWindow window);
  // Gives the window its mask back, or forgets it when it has gone (`gone`).
  void Unwatch(XWindow window, bool gone);
  void StopWatchingRoot();

  const Connection& connection_;
  const WindowTable& ours_;
  const NativeX11Window& owner_;
  const long pid_;
  long root_mask_ = 0;  // this connection's mask on the root window before the watch
  bool watching_root_ = false;
  // The windows of the dialog's process watched, each with this connection's mask before.
  std::vector<std::pair<XWindow, long>> watched_;
  XWindow dialog_ = None;
  std::optional<Size> asked_;  // the size last asked of the dialog, until it is seen to fit
};

}  // namespace dui::x11
