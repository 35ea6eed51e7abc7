#pragma once

#include <string_view>

#include "platform/dui/font.h"
#include "platform/dui/geometry.h"

typedef struct _cairo cairo_t;

// Setting text with pango. The family names of the layouts are kept and Noto Sans CJK is named
// after them, so Chinese text finds its glyphs whatever the first name resolves to.
namespace dui {

enum class HAlign { kLeft, kCentre, kRight };
enum class VAlign { kTop, kCentre };

struct TextStyle {
  FontStyle font;
  Argb colour = 0xff000000;
  HAlign halign = HAlign::kLeft;
  VAlign valign = VAlign::kCentre;
  bool word_wrap = false;
};

// Draws `text` (UTF-8) inside `box`, clipped to it: one line unless word-wrapped.
void DrawText(cairo_t* cr, const Rect& box, std::string_view text, const TextStyle& style);

// The number of characters of `text` that no font has a glyph for.
int CountUnknownGlyphs(std::string_view text, const FontStyle& font);

// The size of `text` set on one line.
Size MeasureText(std::string_view text, const FontStyle& font);

}  // namespace dui
