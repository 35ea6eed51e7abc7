/*
 * Acts as a second X client beside the program under test, on a connection of its own. It follows
 * top-level windows and the root and turns the server's state into answers and actions for tests.
 * PumpUntil is the one place events are read; WaitUntil pumps until a condition holds or kPatience
 * runs out, and the Wait methods build on it and on Read, which gathers a window's properties and
 * geometry. Input goes in through XTEST or sent events, RepaintAndWait uses Damage, and
 * screenshots become PNGs. ClaimCompositor and ActAsWindowManager make programs see a compositor
 * or an EWMH window manager, whose root requests WaitForRequest collects.
 */
#include "tests/support/x11_peer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"

namespace testsupport {
namespace {

// Counts the zero bits below the lowest set bit, i.e. how far a colour mask's channel sits from
// bit 0: 0x00ff00 gives 8, and a mask of 0 gives 0.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// Construction throws std::runtime_error when the display cannot be opened or lacks XTEST, which
// Click and Drag need; Damage is optional, and only RepaintAndWait refuses to run without it.
X11Peer::X11Peer(const std::string& display_name) : connection_(dui::x11::Connection::Open(display_name.c_str())) {
  if (!connection_) throw std::runtime_error("cannot open the X display " + display_name);
  Display* display = connection_->display();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    throw std::runtime_error("the X server has no XTEST extension");
  }
  int damage_error_base = 0;
  // damage_event_base_ is assigned only when Damage exists; PumpUntil and RepaintAndWait take a
  // negative base to mean it is absent.
  if (XDamageQueryExtension(display, &event_base, &damage_error_base)) damage_event_base_ = event_base;
  // Top-level windows appearing, mapping, moving; the root window's properties (a window
  // manager announcing itself); and requests sent to a window manager.
  XSelectInput(display, connection_->root(), SubstructureNotifyMask | PropertyChangeMask);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  // Windows created later are followed through CreateNotify in PumpUntil; those present already
  // must be followed here.
  if (XQueryTree(display, connection_->root(), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) Follow(children[i]);
  }
  if (children) XFree(children);
  // Flushes the event selections to the server, so nothing that happens after construction goes
  // unseen.
  XSync(display, False);
}

X11Peer::~X11Peer() = default;

// Selects on one window the property, structure and focus events that wake PumpUntil while tests
// wait on that window.
void X11Peer::Follow(XWindow window) {
  // A window that has gone already (one of those the peer covers others with for a moment) is
  // nothing to follow; the test's log is kept for the program's errors.
  connection_->IgnoringGoneWindows([&] {
    // Focus events reach a top-level window also when the focus goes to a window inside it.
    XSelectInput(connection_->display(), window, PropertyChangeMask | StructureNotifyMask | FocusChangeMask);
  });
}

// Polls only when Xlib holds no queued event, for at most the time left to `deadline` (0 once it
// has passed), then handles every queued event; it returns after one round, so callers loop on it.
void X11Peer::PumpUntil(std::chrono::steady_clock::time_point deadline) {
  Display* display = connection_->display();
  if (XPending(display) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  }
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // Only windows whose parent is the root, the top-level ones, are followed.
    if (event.type == CreateNotify && event.xcreatewindow.parent == connection_->root()) {
      Follow(event.xcreatewindow.window);
    } else if (damage_event_base_ >= 0 && event.type == damage_event_base_ + XDamageNotify) {
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      // Damage for any window but the one RepaintAndWait is watching is dropped; painted_window_
      // is 0 outside that call.
      if (damage.drawable != painted_window_) continue;
      // Damage areas come as x, y, width and height; they are turned into edges and clipped to
      // painted_area_, so painted_ is never indexed outside it.
      const dui::Rect drawn = dui::Rect{damage.area.x, damage.area.y, damage.area.x + damage.area.width,
                                        damage.area.y + damage.area.height}
                                  .Intersect(painted_area_);
      for (int y = drawn.top; y < drawn.bottom; ++y) {
        for (int x = drawn.left; x < drawn.right; ++x) {
          // Row-major index: with painted_area_ {10,20,110,70}, 100 wide, pixel (15,22) lands at
          // 2*100+5 = 205.
          const size_t at = static_cast<size_t>(y - painted_area_.top) * painted_area_.Width() + (x - painted_area_.left);
          // A pixel lowers unpainted_ only the first time it is reported, so overlapping
          // rectangles are not counted twice.
          if (!painted_[at]) --unpainted_;
          painted_[at] = true;
        }
      }
    } else if (event.type == ClientMessage && event.xclient.format == 32) {
      // Only requests sent to the root window reach us as client messages.
      messages_.push_back({event.xclient.message_type, event.xclient.window,
                           std::vector<long>(event.xclient.data.l, event.xclient.data.l + 5)});
    }
  }
}

::testing::AssertionResult X11Peer::WaitUntil(const std::function<bool()>& condition, std::string_view what) {
  // The deadline is fixed on entry; the condition is tested again after each pump, so a condition
  // already true succeeds without reading the connection.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "gave up waiting for " << what;
    }
    PumpUntil(deadline);
  }
  return ::testing::AssertionSuccess();
}

std::optional<XWindow> X11Peer::WaitForWindow(std::string_view class_name) {
  std::optional<XWindow> found;
  // The assignment keeps the window from the last test, so it is known once WaitUntil returns.
  WaitUntil([&] { return (found = dui::x11::FindTopLevelByClass(*connection_, class_name)).has_value(); },
            "a window of class " + std::string(class_name));
  // Followed at once, so later waits on this window are woken by its events.
  if (found) Follow(*found);
  return found;
}

::testing::AssertionResult X11Peer::WaitUntilViewable(XWindow window) {
  // StructureNotifyMask brings the map to this connection, so PumpUntil's poll ends when it
  // happens rather than at the deadline.
  Follow(window);
  return WaitUntil([&] { return Read(window).viewable; }, "the window to be mapped");
}

::testing::AssertionResult X11Peer::WaitUntilNotViewable(XWindow window) {
  Follow(window);
  return WaitUntil([&] { return !Read(window).viewable; }, "the window to be unmapped");
}

::testing::AssertionResult X11Peer::WaitForOrigin(XWindow window, dui::Point origin) {
  Follow(window);
  dui::Rect last;
  auto result = WaitUntil(
      [&] {
        last = Read(window).rect;
        return last.left == origin.x && last.top == origin.y;
      },
      "the window to move");
  // The last origin read goes into the failure, so the log shows where the window stayed.
  if (!result) result << ": it stays at (" << last.left << "," << last.top << "), not (" << origin.x << "," << origin.y << ")";
  return result;
}

// Each fact keeps its default when the window lacks that property or hint; nothing here needs the
// window to be followed.
WindowFacts X11Peer::Read(XWindow window) {
  Display* display = connection_->display();
  const dui::x11::Atoms& atoms = connection_->atoms();
  WindowFacts facts;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) != 0) {
    if (hint.res_name) facts.res_name = hint.res_name;
    if (hint.res_class) facts.res_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  facts.caption = connection_->ReadBytes(window, atoms.net_wm_name, atoms.utf8_string);
  std::vector<unsigned long> motif = connection_->ReadLongs(window, atoms.motif_wm_hints, atoms.motif_wm_hints);
  // In the Motif hints, the flag with value 2 marks the third long (decorations) as set; the
  // window counts as undecorated only when it is set and 0.
  facts.undecorated = motif.size() >= 3 && (motif[0] & 2) != 0 && motif[2] == 0;
  std::vector<unsigned long> type = connection_->ReadLongs(window, atoms.net_wm_window_type, XA_ATOM);
  if (!type.empty()) {
    // Only the first window type is named; the string from XGetAtomName is copied, then freed.
    char* name = XGetAtomName(display, type[0]);
    if (name) {
      facts.type = name;
      XFree(name);
    }
  }
  ::Window owner = 0;
  if (XGetTransientForHint(display, window, &owner) != 0) facts.transient_for = owner;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) != 0) {
    int x = 0, y = 0;
    ::Window child = 0;
    // The origin is translated to root coordinates, so rect places the window on the screen even
    // when a window manager has reparented it.
    XTranslateCoordinates(display, window, connection_->root(), 0, 0, &x, &y, &child);
    facts.rect = {x, y, x + attributes.width, y + attributes.height};
    facts.depth = attributes.depth;
    facts.viewable = attributes.map_state == IsViewable;
  }
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  if (XGetWMNormalHints(display, window, hints, &supplied) != 0) {
    // Minimum and maximum sizes are taken only when their flags say they were supplied.
    if (hints->flags & PMinSize) facts.min_size = {hints->min_width, hints->min_height};
    if (hints->flags & PMaxSize) facts.max_size = {hints->max_width, hints->max_height};
  }
  XFree(hints);
  std::vector<unsigned long> pid = connection_->ReadLongs(window, atoms.net_wm_pid, XA_CARDINAL);
  if (!pid.empty()) facts.pid = static_cast<long>(pid[0]);
  std::vector<unsigned long> icon = connection_->ReadLongs(window, atoms.net_wm_icon, XA_CARDINAL);
  // By EWMH the icon property starts with the width and height of its first icon; only those two
  // are kept.
  if (icon.size() >= 2) facts.icon_size = {static_cast<int>(icon[0]), static_cast<int>(icon[1])};
  return facts;
}

void X11Peer::Click(dui::Point point) {
  Display* display = connection_->display();
  // The pointer moves first so that press and release land at `point`; XSync has the server
  // process the fake events before Click returns, though the program may handle them later.
  XTestFakeMotionEvent(display, connection_->screen(), point.x, point.y, CurrentTime);
  XTestFakeButtonEvent(display, Button1, True, CurrentTime);
  XTestFakeButtonEvent(display, Button1, False, CurrentTime);
  XSync(display, False);
}

void X11Peer::Drag(dui::Point from, dui::Point to) {
  Display* display = connection_->display();
  XTestFakeMotionEvent(display, connection_->screen(), from.x, from.y, CurrentTime);
  XTestFakeButtonEvent(display, Button1, True, CurrentTime);
  // A motion at the midpoint while the button is down, (50,20) for a drag from (0,0) to (100,40),
  // lets the program see a drag rather than a jump.
  XTestFakeMotionEvent(display, connection_->screen(), (from.x + to.x) / 2, (from.y + to.y) / 2, CurrentTime);
  XTestFakeMotionEvent(display, connection_->screen(), to.x, to.y, CurrentTime);
  XTestFakeButtonEvent(display, Button1, False, CurrentTime);
  XSync(display, False);
}

// Sends the ICCCM WM_DELETE_WINDOW message a window manager sends for its close button; what
// happens next is up to the program.
void X11Peer::RequestClose(XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = connection_->atoms().wm_protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(connection_->atoms().wm_delete_window);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection_->display(), window, False, NoEventMask, &event);
  XSync(connection_->display(), False);
}

::testing::AssertionResult X11Peer::RepaintAndWait(XWindow window) {
  // Makes the program redraw its window and waits until it has. The part on the screen is covered
  // by a black override-redirect window, whose destruction exposes that part, and Damage events
  // mark each pixel drawn until none is left.
  if (damage_event_base_ < 0) return ::testing::AssertionFailure() << "the X server has no Damage extension";
  Display* display = connection_->display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return ::testing::AssertionFailure() << "the window is not on the screen";
  }
  // The part of the window on the screen, in the window's own coordinates.
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, connection_->root(), 0, 0, &x, &y, &child);
  const dui::Rect screen{0, 0, DisplayWidth(display, connection_->screen()), DisplayHeight(display, connection_->screen())};
  // Example: a 200x100 window at (-50,10) gives shown {0,10,150,110}.
  const dui::Rect shown = dui::Rect{x, y, x + attributes.width, y + attributes.height}.Intersect(screen);
  if (shown.IsEmpty()) return ::testing::AssertionFailure() << "the window is off the screen";
  // Raw rectangles report every drawing as it happens rather than accumulating a region, so later
  // strokes keep marking pixels.
  const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  XSetWindowAttributes cover_attributes{};
  cover_attributes.override_redirect = True;  // no window manager places or frames it
  cover_attributes.background_pixel = BlackPixel(display, connection_->screen());
  const ::Window cover = XCreateWindow(display, connection_->root(), shown.left, shown.top,
                                       static_cast<unsigned>(shown.Width()), static_cast<unsigned>(shown.Height()), 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                       &cover_attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  // Counted from before the cover goes: the program may draw before this connection hears of it.
  // (A window whose server-side background would be drawn as the cover goes is not for this:
  // toolkits leave their windows' background to themselves.)
  painted_window_ = window;
  // Back to the window's coordinates, in which Damage reports: with x = -50 and y = 10 the example
  // gives {50,0,200,100}.
  painted_area_ = {shown.left - x, shown.top - y, shown.right - x, shown.bottom - y};
  painted_.assign(static_cast<size_t>(painted_area_.Width()) * painted_area_.Height(), false);
  unpainted_ = static_cast<long>(painted_.size());
  XDestroyWindow(display, cover);
  XSync(display, False);
  ::testing::AssertionResult result = WaitUntil([&] { return unpainted_ == 0; }, "the window to be painted anew");
  if (!result) result << ": " << unpainted_ << " pixels not drawn";
  // Reset so that PumpUntil ignores damage arriving after this call.
  painted_window_ = 0;
  painted_.clear();
  XDamageDestroy(display, damage);
  XSync(display, False);
  return result;
}

::testing::AssertionResult X11Peer::Screenshot(XWindow window, const std::filesystem::path& path) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(connection_->display(), window, &attributes) == 0) {
    return ::testing::AssertionFailure() << "the window is not on the screen";
  }
  // The whole window from its origin, in its own coordinates; ScreenshotOfArea checks that it is
  // viewable.
  return ScreenshotOfArea(window, {0, 0, attributes.width, attributes.height}, path);
}

::testing::AssertionResult X11Peer::ScreenshotOfArea(XWindow window, const dui::Rect& area,
                                                     const std::filesystem::path& path) {
  Display* display = connection_->display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return ::testing::AssertionFailure() << "the window is not on the screen";
  }
  const int width = area.Width();
  const int height = area.Height();
  // `area` is in the coordinates of `window`; for the root window that means the screen.
  XImage* image = XGetImage(display, window, area.left, area.top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return ::testing::AssertionFailure() << "the server gave no image of the window";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo needs a flush before the surface's data is written directly and mark_dirty after.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned long masks[] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // A 32-bit window keeps its (premultiplied) alpha in the bits the colours leave free.
      uint32_t out = attributes.depth == 32 ? static_cast<uint32_t>(pixel >> 24) << 24 : 0xff000000u;
      for (int i = 0; i < 3; ++i) {
        unsigned long mask = masks[i];
        // Scales each channel to 8 bits whatever the server's mask: for a 5-bit mask 0xf800, the
        // shift is 11 and top is 31, so a value of 16 gives 16*255/31 = 131.
        unsigned long value = (pixel & mask) >> Shift(mask);
        unsigned long top = mask >> Shift(mask);
        // Red, green and blue go to bits 16, 8 and 0, the ARGB32 layout.
        out |= static_cast<uint32_t>(top ? value * 255 / top : 0) << (16 - 8 * i);
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  std::error_code error;
  // An error making the folder is not reported itself; the write below then fails and is.
  std::filesystem::create_directories(path.parent_path(), error);
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

void X11Peer::ClaimCompositor() {
  Display* display = connection_->display();
  ::Window owner = XCreateSimpleWindow(display, connection_->root(), 0, 0, 1, 1, 0, 0, 0);
  // By EWMH, owning the compositing-manager selection is how a compositor announces itself, so
  // programs that check it take one to be running.
  XSetSelectionOwner(display, connection_->atoms().net_wm_cm, owner, CurrentTime);
  XSync(display, False);
}

void X11Peer::ActAsWindowManager(const std::vector<std::string>& supported) {
  Display* display = connection_->display();
  const dui::x11::Atoms& atoms = connection_->atoms();
  // The EWMH check window names itself in the supporting-WM-check property, and the root names it
  // too, which is how programs tell that a compliant window manager runs.
  check_window_ = XCreateSimpleWindow(display, connection_->root(), 0, 0, 1, 1, 0, 0, 0);
  connection_->WriteLongs(check_window_, atoms.net_supporting_wm_check, XA_WINDOW, {check_window_});
  connection_->WriteLongs(connection_->root(), atoms.net_supporting_wm_check, XA_WINDOW, {check_window_});
  std::vector<unsigned long> list;
  // XInternAtom with False creates atoms not yet known, so any name can be listed.
  for (const std::string& name : supported) list.push_back(XInternAtom(display, name.c_str(), False));
  connection_->WriteLongs(connection_->root(), atoms.net_supported, XA_ATOM, list);
  XSync(display, False);
}

std::optional<std::vector<long>> X11Peer::WaitForRequest(std::string_view type, XWindow* window) {
  // Takes the first root message of this type in messages_ and removes it, so a second call waits
  // for a later one; messages of other types stay queued.
  Atom atom = XInternAtom(connection_->display(), std::string(type).c_str(), False);
  auto match = [&] {
    return std::find_if(messages_.begin(), messages_.end(), [&](const RootMessage& m) { return m.type == atom; });
  };
  // After kPatience this gives nullopt, and the failure text from WaitUntil is dropped.
  if (!WaitUntil([&] { return match() != messages_.end(); }, "a " + std::string(type) + " request")) {
    return std::nullopt;
  }
  auto found = match();
  std::vector<long> data = found->data;
  if (window) *window = found->window;
  messages_.erase(found);
  return data;
}

}  // namespace testsupport
