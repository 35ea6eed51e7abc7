/*
 * Draws and measures text with Pango on cairo. Every call builds a fresh layout whose font
 * description names the requested family followed by a CJK fallback family, at an absolute pixel
 * size. DrawText places the layout in the box by alignment and clips drawing to the box.
 * CountUnknownGlyphs and MeasureText run the same set-up on a throwaway 1x1 surface.
 */
#include "platform/dui/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

namespace dui {
namespace {

constexpr const char* kCjkFallback = "Noto Sans CJK SC";

struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> Describe(const FontStyle& font) {
  std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(pango_font_description_new());
  // Pango takes a comma-separated family list. "Sans" becomes "Sans,Noto Sans CJK SC", and an
  // empty family leaves only the fallback.
  std::string families = font.family.empty() ? std::string(kCjkFallback) : font.family + "," + kCjkFallback;
  pango_font_description_set_family(description.get(), families.c_str());
  // The size is absolute and given in Pango units; for example, 14 px is passed as 14 *
  // PANGO_SCALE.
  pango_font_description_set_absolute_size(description.get(), font.pixel_size * PANGO_SCALE);
  pango_font_description_set_weight(description.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return description;
}

void SetUp(PangoLayout* layout, std::string_view text, const FontStyle& font) {
  auto description = Describe(font);
  pango_layout_set_font_description(layout, description.get());
  // The length is passed explicitly because a string_view need not be null-terminated.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void DrawText(cairo_t* cr, const Rect& box, std::string_view text, const TextStyle& style) {
  if (text.empty() || box.IsEmpty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  SetUp(layout, text, style.font);
  if (style.word_wrap) {
    // The wrap width is set before measuring, so the measured height covers every wrapped line.
    pango_layout_set_width(layout, box.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // In single-paragraph mode, newlines do not start new lines, so the text stays on one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  }
  int text_width = 0;
  int text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  if (style.word_wrap) {
    // Wrapped text is aligned by Pango inside the layout width. Unwrapped text is shifted by hand
    // below.
    pango_layout_set_alignment(layout, style.halign == HAlign::kCentre  ? PANGO_ALIGN_CENTER
                                       : style.halign == HAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
  }
  double x = box.left;
  if (!style.word_wrap) {
    // For a box 100 wide and text 40 wide, centring moves x by 30 and right alignment moves it by
    // 60. Text wider than the box gets a negative shift and is clipped on both sides.
    if (style.halign == HAlign::kCentre) x += (box.Width() - text_width) / 2.0;
    if (style.halign == HAlign::kRight) x += box.Width() - text_width;
  }
  double y = box.top;
  // Any valign other than kCentre leaves the text at the top of the box.
  if (style.valign == VAlign::kCentre) y += (box.Height() - text_height) / 2.0;

  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  // The colour is read as alpha, red, green and blue from the top byte down, each divided by 255;
  // for example, 0xff000000 is opaque black.
  cairo_set_source_rgba(cr, ((style.colour >> 16) & 0xff) / 255.0, ((style.colour >> 8) & 0xff) / 255.0,
                        (style.colour & 0xff) / 255.0, ((style.colour >> 24) & 0xff) / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

namespace {

// Runs `ask` on a layout of `text` that draws nowhere.
template <typename Ask>
auto AskLayout(std::string_view text, const FontStyle& font, Ask ask) {
  // The layout needs a cairo context for its font metrics; the 1x1 surface only provides one, and
  // nothing is ever drawn on it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  SetUp(layout, text, font);
  auto answer = ask(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return answer;
}

}  // namespace

int CountUnknownGlyphs(std::string_view text, const FontStyle& font) {
  return AskLayout(text, font, [](PangoLayout* layout) { return pango_layout_get_unknown_glyphs_count(layout); });
}

Size MeasureText(std::string_view text, const FontStyle& font) {
  return AskLayout(text, font, [](PangoLayout* layout) {
    // Measured without a width and in single-paragraph mode, so nothing wraps and newlines add no
    // lines, as in unwrapped DrawText.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    Size size;
    pango_layout_get_pixel_size(layout, &size.width, &size.height);
    return size;
  });
}

}  // namespace dui
