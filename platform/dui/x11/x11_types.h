#pragma once

// X resource ids as Xlib defines them (XID), for headers that do not include Xlib.
namespace dui::x11 {

using XWindow = unsigned long;

}  // namespace dui::x11
