#pragma once

#include <algorithm>
#include <cstdint>

// Plain geometry of the window toolkit, in pixels of the window's client area.
namespace dui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Space kept around a control by its parent's layout, or inside a control around its text.
struct Padding {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Padding&) const = default;
};

// Half-open rectangle: contains x in [left, right) and y in [top, bottom).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool Contains(const Rect& r) const {
    return r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
  }
  Point Centre() const { return {left + Width() / 2, top + Height() / 2}; }
  Rect Intersect(const Rect& r) const {
    Rect out{std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    if (out.IsEmpty()) return {};
    return out;
  }
  bool operator==(const Rect&) const = default;
};

// Colours are 0xAARRGGBB.
using Argb = uint32_t;

}  // namespace dui
