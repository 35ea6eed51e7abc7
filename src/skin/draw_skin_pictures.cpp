// Draws every picture of the installer's skin with cairo, each at the size of the control that
// shows it (the toolkit stretches a picture over its control, so any other size would blur it):
//
//   zv_draw_skin <picture folder> <window icon file>
//
// The build runs it and zips the pictures with the layouts. Colours follow the layouts: the
// link blue #0080ff of the feedback label is the colour of the primary buttons and the ticks.
#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kBlue = 0xff0080ff;
constexpr uint32_t kBlueHover = 0xff3399ff;
constexpr uint32_t kBlueDeep = 0xff0066cc;
constexpr uint32_t kWhite = 0xffffffff;
constexpr uint32_t kDisabledFill = 0xffeeeeee;

void SetColour(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                        ((argb >> 24) & 0xff) / 255.0);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A wash of `argb` from the top that fades into white by `depth` pixels.
void TopWash(cairo_t* cr, int width, int height, uint32_t argb, int depth) {
  SetColour(cr, kWhite);
  cairo_paint(cr);
  cairo_pattern_t* wash = cairo_pattern_create_linear(0, 0, 0, depth);
  cairo_pattern_add_color_stop_rgba(wash, 0, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                                    (argb & 0xff) / 255.0, 1.0);
  cairo_pattern_add_color_stop_rgba(wash, 1, 1.0, 1.0, 1.0, 1.0);
  cairo_set_source(cr, wash);
  cairo_rectangle(cr, 0, 0, width, std::min(height, depth));
  cairo_fill(cr);
  cairo_pattern_destroy(wash);
}

// The boxes' background: white under a faint blue wash that fades out below the title, inside a
// 1-pixel grey edge along the window's rounded outline (radius 4), so that a box stands apart
// from a light window beneath it also where no shadow is drawn (no compositing manager). The
// window's rounded corners and shadow are the toolkit's.
void Background(cairo_t* cr, int width, int height) {
  TopWash(cr, width, height, 0xffe8f3ff, 96);
  RoundedRect(cr, 0.5, 0.5, width - 1, height - 1, 3.5);
  SetColour(cr, 0xffa6b0bd);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The close button: a thin cross, darker under the pointer.
void CloseCross(cairo_t* cr, uint32_t colour) {
  SetColour(cr, colour);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 3.5, 3.5);
  cairo_line_to(cr, 12.5, 12.5);
  cairo_move_to(cr, 12.5, 3.5);
  cairo_line_to(cr, 3.5, 12.5);
  cairo_stroke(cr);
}

// A filled button (confirm) or a white one with a grey edge (cancel).
void FilledButton(cairo_t* cr, int width, int height, uint32_t fill) {
  SetColour(cr, fill);
  RoundedRect(cr, 0, 0, width, height, 4);
  cairo_fill(cr);
}

void EdgedButton(cairo_t* cr, int width, int height, uint32_t fill, uint32_t edge) {
  RoundedRect(cr, 0.5, 0.5, width - 1, height - 1, 3.5);
  SetColour(cr, fill);
  cairo_fill_preserve(cr);
  SetColour(cr, edge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The feedback icon: a blue speech bubble with three white dots.
void FeedbackBubble(cairo_t* cr) {
  SetColour(cr, kBlue);
  RoundedRect(cr, 0.5, 1, 16, 11.5, 3);
  cairo_fill(cr);
  cairo_move_to(cr, 3.5, 12);
  cairo_line_to(cr, 3.5, 16);
  cairo_line_to(cr, 8, 12);
  cairo_close_path(cr);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  for (double x : {5.0, 8.5, 12.0}) {
    cairo_arc(cr, x, 6.75, 1.25, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

// The tick box: an empty grey-edged square, or a blue one with a white tick.
void TickBoxEmpty(cairo_t* cr) { EdgedButton(cr, 16, 16, kWhite, 0xffb3b3b3); }

void TickBoxTicked(cairo_t* cr) {
  SetColour(cr, kBlue);
  RoundedRect(cr, 0, 0, 16, 16, 2.5);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 3.8, 8.2);
  cairo_line_to(cr, 6.8, 11.1);
  cairo_line_to(cr, 12.3, 5.0);
  cairo_stroke(cr);
}

// The window icon: a blue rounded square with a white arrow down onto a line (an install).
void WindowIcon(cairo_t* cr) {
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 64);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x33 / 255.0, 0x99 / 255.0, 1.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x00 / 255.0, 0x66 / 255.0, 0xdd / 255.0);
  cairo_set_source(cr, fill);
  RoundedRect(cr, 2, 2, 60, 60, 14);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  SetColour(cr, kWhite);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 6);
  cairo_move_to(cr, 32, 13);
  cairo_line_to(cr, 32, 32);
  cairo_stroke(cr);
  cairo_move_to(cr, 19, 29);
  cairo_line_to(cr, 45, 29);
  cairo_line_to(cr, 32, 43);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_line_width(cr, 5);
  cairo_move_to(cr, 18, 50);
  cairo_line_to(cr, 46, 50);
  cairo_stroke(cr);
}

// The install window's background: the blue wash reaches down behind the logo.
void WindowBackground(cairo_t* cr, int width, int height) { TopWash(cr, width, height, 0xffe3f0ff, 300); }

// Latin text of the pictures (the product's name), centred on (cx, baseline).
void CentredText(cairo_t* cr, const char* text, double cx, double baseline, double size, uint32_t colour) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  SetColour(cr, colour);
  cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing, baseline);
  cairo_show_text(cr, text);
}

// The product's mark: a blue rounded square with a white "Z" of two bars and a diagonal.
void ProductMark(cairo_t* cr, double x, double y, double side) {
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, y, 0, y + side);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x33 / 255.0, 0x99 / 255.0, 1.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x00 / 255.0, 0x66 / 255.0, 0xdd / 255.0);
  cairo_set_source(cr, fill);
  RoundedRect(cr, x, y, side, side, side * 0.22);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  const double u = side / 16;
  SetColour(cr, kWhite);
  cairo_move_to(cr, x + 4 * u, y + 4 * u);
  cairo_line_to(cr, x + 12 * u, y + 4 * u);
  cairo_line_to(cr, x + 12 * u, y + 5.8 * u);
  cairo_line_to(cr, x + 6.6 * u, y + 10.2 * u);
  cairo_line_to(cr, x + 12 * u, y + 10.2 * u);
  cairo_line_to(cr, x + 12 * u, y + 12 * u);
  cairo_line_to(cr, x + 4 * u, y + 12 * u);
  cairo_line_to(cr, x + 4 * u, y + 10.2 * u);
  cairo_line_to(cr, x + 9.4 * u, y + 5.8 * u);
  cairo_line_to(cr, x + 4 * u, y + 5.8 * u);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The logo of the start card: the mark above the product's name.
void Logo(cairo_t* cr, int width, int) {
  ProductMark(cr, (width - 104) / 2.0, 8, 104);
  CentredText(cr, "Zerivivo", width / 2.0, 148, 22, 0xff262626);
}

// The title bar's mark and name, left-aligned.
void TitleMark(cairo_t* cr, int, int) {
  ProductMark(cr, 0, 0, 16);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 12);
  SetColour(cr, 0xff262626);
  cairo_move_to(cr, 21, 12.5);
  cairo_show_text(cr, "Zerivivo");
}

// The edition tag beside the logo: an orange pill with its name.
void EditionTag(cairo_t* cr, int width, int height) {
  SetColour(cr, 0xffff8a1f);
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  cairo_fill(cr);
  CentredText(cr, "Fenwa", width / 2.0, 14.5, 11, kWhite);
}

// The app of an app pull-up: a green rounded square with a white play mark.
void AppLogo(cairo_t* cr, int width, int height) {
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x4c / 255.0, 0xd9 / 255.0, 0x8a / 255.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x1a / 255.0, 0xa8 / 255.0, 0x5c / 255.0);
  cairo_set_source(cr, fill);
  RoundedRect(cr, 0, 0, width, height, 24);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  SetColour(cr, kWhite);
  cairo_move_to(cr, width * 0.40, height * 0.30);
  cairo_line_to(cr, width * 0.72, height * 0.50);
  cairo_line_to(cr, width * 0.40, height * 0.70);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The app button's mark on its left: the app's play mark on a small rounded square.
void AppButtonMark(cairo_t* cr, int height, uint32_t fill, uint32_t play) {
  const double top = (height - 18) / 2.0;
  SetColour(cr, fill);
  RoundedRect(cr, 14, top, 18, 18, 5);
  cairo_fill(cr);
  SetColour(cr, play);
  cairo_move_to(cr, 20.5, top + 4.5);
  cairo_line_to(cr, 27.5, top + 9);
  cairo_line_to(cr, 20.5, top + 13.5);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The title bar's minimise button: a short line, darker under the pointer.
void MinimiseLine(cairo_t* cr, uint32_t colour) {
  SetColour(cr, colour);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 3.5, 8.5);
  cairo_line_to(cr, 12.5, 8.5);
  cairo_stroke(cr);
}

// The custom card's expand button: a chevron in a ring, pointing down (closed) or up (open).
void Chevron(cairo_t* cr, bool up, uint32_t colour) {
  SetColour(cr, colour);
  cairo_set_line_width(cr, 1.2);
  cairo_arc(cr, 8, 8, 7, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double tip = up ? 5.8 : 10.2;
  const double ends = up ? 9.8 : 6.2;
  cairo_move_to(cr, 4.8, ends);
  cairo_line_to(cr, 8, tip);
  cairo_line_to(cr, 11.2, ends);
  cairo_stroke(cr);
}

// A carousel page marker: a dot, blue for the page shown.
void Dot(cairo_t* cr, int width, uint32_t colour) {
  SetColour(cr, colour);
  cairo_arc(cr, width / 2.0, width / 2.0, width / 2.0 - 1, 0, 2 * M_PI);
  cairo_fill(cr);
}

// A progress track (grey) or its filled part (blue).
void Bar(cairo_t* cr, int width, int height, uint32_t from, uint32_t to) {
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, width, 0);
  for (auto [offset, argb] : {std::pair{0.0, from}, std::pair{1.0, to}}) {
    cairo_pattern_add_color_stop_rgb(fill, offset, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                                     (argb & 0xff) / 255.0);
  }
  cairo_set_source(cr, fill);
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
}

// The carousel's pages (the pictures the installing card shows until the configured ones are
// downloaded): a soft wash of the page's colour with a simple scene, light at the top where the
// title bar lies and at the bottom where the page markers lie.
void CarouselFrame(cairo_t* cr, int width, int height, uint32_t wash) {
  TopWash(cr, width, height, wash, height);
  cairo_pattern_t* glow = cairo_pattern_create_radial(width / 2.0, height / 2.0 + 10, 20, width / 2.0, height / 2.0 + 10, 260);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.9);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
}

// Page 0: a phone whose apps run on the computer's screen beside it.
void CarouselApps(cairo_t* cr, int width, int height) {
  CarouselFrame(cr, width, height, 0xffd6e8ff);
  const double cx = width / 2.0;
  SetColour(cr, 0xff2b3a55);
  RoundedRect(cr, cx - 150, 86, 220, 140, 10);
  cairo_fill(cr);
  SetColour(cr, 0xffeaf3ff);
  RoundedRect(cr, cx - 142, 94, 204, 116, 6);
  cairo_fill(cr);
  SetColour(cr, 0xff2b3a55);
  cairo_rectangle(cr, cx - 50, 226, 20, 22);
  cairo_fill(cr);
  RoundedRect(cr, cx - 80, 246, 80, 8, 4);
  cairo_fill(cr);
  const uint32_t tiles[] = {0xff0080ff, 0xff1aa85c, 0xffff8a1f, 0xffe64a7b, 0xff7a5cff, 0xff00b3b3};
  for (int i = 0; i < 6; ++i) {
    SetColour(cr, tiles[i]);
    RoundedRect(cr, cx - 124 + (i % 3) * 60, 106 + (i / 3) * 50, 44, 40, 8);
    cairo_fill(cr);
  }
  SetColour(cr, 0xff2b3a55);
  RoundedRect(cr, cx + 92, 110, 70, 136, 12);
  cairo_fill(cr);
  SetColour(cr, 0xffeaf3ff);
  RoundedRect(cr, cx + 98, 122, 58, 112, 6);
  cairo_fill(cr);
  for (int i = 0; i < 4; ++i) {
    SetColour(cr, tiles[i]);
    RoundedRect(cr, cx + 104 + (i % 2) * 26, 132 + (i / 2) * 28, 20, 20, 5);
    cairo_fill(cr);
  }
}

// Page 1: a game pad.
void CarouselGames(cairo_t* cr, int width, int height) {
  CarouselFrame(cr, width, height, 0xffe4dcff);
  const double cx = width / 2.0;
  SetColour(cr, 0xff5b43d6);
  RoundedRect(cr, cx - 130, 120, 260, 110, 55);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  cairo_rectangle(cr, cx - 92, 166, 44, 14);
  cairo_rectangle(cr, cx - 77, 151, 14, 44);
  cairo_fill(cr);
  const uint32_t buttons[] = {0xffff8a1f, 0xff1aa85c, 0xff0080ff, 0xffe64a7b};
  const double at[][2] = {{70, 150}, {94, 173}, {70, 196}, {46, 173}};
  for (int i = 0; i < 4; ++i) {
    SetColour(cr, buttons[i]);
    cairo_arc(cr, cx + at[i][0], at[i][1], 10, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

// Page 2: two chat bubbles (the messenger's mini programs).
void CarouselChat(cairo_t* cr, int width, int height) {
  CarouselFrame(cr, width, height, 0xffd7f5e6);
  const double cx = width / 2.0;
  SetColour(cr, 0xff1aa85c);
  RoundedRect(cr, cx - 150, 96, 170, 90, 18);
  cairo_fill(cr);
  cairo_move_to(cr, cx - 120, 184);
  cairo_line_to(cr, cx - 124, 212);
  cairo_line_to(cr, cx - 92, 184);
  cairo_close_path(cr);
  cairo_fill(cr);
  SetColour(cr, 0xff0080ff);
  RoundedRect(cr, cx - 10, 150, 160, 80, 18);
  cairo_fill(cr);
  cairo_move_to(cr, cx + 110, 228);
  cairo_line_to(cr, cx + 126, 254);
  cairo_line_to(cr, cx + 130, 228);
  cairo_close_path(cr);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  for (int i = 0; i < 3; ++i) {
    cairo_arc(cr, cx - 105 + i * 40, 141, 7, 0, 2 * M_PI);
    cairo_fill(cr);
    RoundedRect(cr, cx + 12, 172 + i * 14 - 7, 116 - i * 30, 6, 3);
    cairo_fill(cr);
  }
}

// Page 3: a cloud over a screen (cloud games).
void CarouselCloud(cairo_t* cr, int width, int height) {
  CarouselFrame(cr, width, height, 0xffffe7d1);
  const double cx = width / 2.0;
  SetColour(cr, 0xffff8a1f);
  cairo_arc(cr, cx - 40, 150, 42, 0, 2 * M_PI);
  cairo_arc(cr, cx + 20, 130, 56, 0, 2 * M_PI);
  cairo_arc(cr, cx + 80, 160, 38, 0, 2 * M_PI);
  cairo_fill(cr);
  RoundedRect(cr, cx - 82, 150, 200, 48, 24);
  cairo_fill(cr);
  SetColour(cr, 0xff2b3a55);
  RoundedRect(cr, cx - 70, 214, 160, 44, 8);
  cairo_fill(cr);
  SetColour(cr, kWhite);
  cairo_move_to(cr, cx + 2, 222);
  cairo_line_to(cr, cx + 24, 236);
  cairo_line_to(cr, cx + 2, 250);
  cairo_close_path(cr);
  cairo_fill(cr);
}

struct Picture {
  const char* name;
  int width;
  int height;
  void (*draw)(cairo_t* cr, int width, int height);
};

// Every picture the layouts name, at the size of its control.
constexpr Picture kPictures[] = {
    {"bkg_message.png", 464, 220, &Background},
    {"bkg_feedback.png", 474, 220, &Background},
    {"close_btn_normal.png", 16, 16, [](cairo_t* cr, int, int) { CloseCross(cr, 0xff8c8c8c); }},
    {"close_btn_hover.png", 16, 16, [](cairo_t* cr, int, int) { CloseCross(cr, 0xff262626); }},
    {"feedback_icon.png", 17, 17, [](cairo_t* cr, int, int) { FeedbackBubble(cr); }},
    {"confirm_btn_normal.png", 112, 40, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlue); }},
    {"confirm_btn_hover.png", 112, 40, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlueHover); }},
    {"cancel_btn_normal.png", 112, 40, [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, kWhite, 0xffcccccc); }},
    {"cancel_btn_hover.png", 112, 40,
     [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, 0xfff2f7ff, 0xff80bfff); }},
    {"normal_opt.png", 16, 16, [](cairo_t* cr, int, int) { TickBoxEmpty(cr); }},
    {"select_opt.png", 16, 16, [](cairo_t* cr, int, int) { TickBoxTicked(cr); }},
    // The install window (quorbel_install_ui.xml).
    {"bkg_main.png", 664, 480, &WindowBackground},
    {"bkg_custom_install.png", 664, 580, &WindowBackground},
    {"zuq_title.png", 88, 16, &TitleMark},
    {"zuq.png", 120, 160, &Logo},
    {"zuq_logo_tag_fenwa.png", 47, 21, &EditionTag},
    {"app_logo.png", 104, 104, &AppLogo},
    {"minimum_btn_normal.png", 16, 16, [](cairo_t* cr, int, int) { MinimiseLine(cr, 0xff8c8c8c); }},
    {"minimum_btn_hover.png", 16, 16, [](cairo_t* cr, int, int) { MinimiseLine(cr, 0xff262626); }},
    {"main_btn_normal.png", 148, 42, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlue); }},
    {"main_btn_hover.png", 148, 42, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlueHover); }},
    {"main_btn_disable.png", 148, 42, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kDisabledFill); }},
    {"main_app_btn_normal.png", 148, 42,
     [](cairo_t* cr, int w, int h) {
       FilledButton(cr, w, h, kBlue);
       AppButtonMark(cr, h, kWhite, kBlue);
     }},
    {"main_app_btn_hover.png", 148, 42,
     [](cairo_t* cr, int w, int h) {
       FilledButton(cr, w, h, kBlueHover);
       AppButtonMark(cr, h, kWhite, kBlueHover);
     }},
    {"main_app_btn_disable.png", 148, 42,
     [](cairo_t* cr, int w, int h) {
       FilledButton(cr, w, h, kDisabledFill);
       AppButtonMark(cr, h, 0xffc8c8c8, kWhite);
     }},
    {"expand_down_btn_normal.png", 16, 16, [](cairo_t* cr, int, int) { Chevron(cr, false, kBlue); }},
    {"expand_down_btn_hover.png", 16, 16, [](cairo_t* cr, int, int) { Chevron(cr, false, kBlueDeep); }},
    {"expand_up_btn_normal.png", 16, 16, [](cairo_t* cr, int, int) { Chevron(cr, true, kBlue); }},
    {"expand_up_btn_hover.png", 16, 16, [](cairo_t* cr, int, int) { Chevron(cr, true, kBlueDeep); }},
    {"custom_install_edit.png", 600, 32, [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, kWhite, 0xffd9d9d9); }},
    {"browse_btn_normal.png", 72, 28, [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, kWhite, 0xff80bfff); }},
    {"browse_btn_hover.png", 72, 28, [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, 0xffe6f2ff, kBlue); }},
    {"carousel_enable_btn.png", 12, 12, [](cairo_t* cr, int w, int) { Dot(cr, w, kBlue); }},
    {"carousel_disable_btn.png", 12, 12, [](cairo_t* cr, int w, int) { Dot(cr, w, 0xffc8d3e0); }},
    {"carousel_0.png", 664, 355, &CarouselApps},
    {"carousel_1.png", 664, 355, &CarouselGames},
    {"carousel_2.png", 664, 355, &CarouselChat},
    {"carousel_3.png", 664, 355, &CarouselCloud},
    {"process_normal.png", 600, 6, [](cairo_t* cr, int w, int h) { Bar(cr, w, h, 0xffe6e9ef, 0xffe6e9ef); }},
    {"process_light.png", 600, 6, [](cairo_t* cr, int w, int h) { Bar(cr, w, h, 0xff33a1ff, kBlue); }},
    // The SDK-mode window (quorbel_install_sdk_ui.xml). Its title mark and bar are of other sizes
    // than the install window's, so they have names of their own.
    {"bkg_sdk_main.png", 606, 412, &WindowBackground},
    {"sdk_zuq_title.png", 88, 17, &TitleMark},
    {"sdk_zuq.png", 104, 104, [](cairo_t* cr, int w, int) { ProductMark(cr, 0, 0, w); }},
    {"sdk_cancel_btn_normal.png", 136, 48,
     [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, kWhite, 0xffcccccc); }},
    {"sdk_cancel_btn_hover.png", 136, 48,
     [](cairo_t* cr, int w, int h) { EdgedButton(cr, w, h, 0xfff2f7ff, 0xff80bfff); }},
    {"sdk_confirm_btn_normal.png", 136, 48, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlue); }},
    {"sdk_confirm_btn_hover.png", 136, 48, [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kBlueHover); }},
    {"sdk_confirm_btn_disable.png", 136, 48,
     [](cairo_t* cr, int w, int h) { FilledButton(cr, w, h, kDisabledFill); }},
    {"sdk_process_normal.png", 526, 6, [](cairo_t* cr, int w, int h) { Bar(cr, w, h, 0xffe6e9ef, 0xffe6e9ef); }},
    {"sdk_process_light.png", 526, 6, [](cairo_t* cr, int w, int h) { Bar(cr, w, h, 0xff33a1ff, kBlue); }},
};

constexpr Picture kWindowIcon = {"icon", 64, 64, [](cairo_t* cr, int, int) { WindowIcon(cr); }};

bool Draw(const Picture& picture, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  cairo_t* cr = cairo_create(surface);
  picture.draw(cr, picture.width, picture.height);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fputs(fmt::format("zv_draw_skin: cannot draw {}: {}\n", path, cairo_status_to_string(status)).c_str(), stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zv_draw_skin <picture folder> <window icon file>\n", stderr);
    return 2;
  }
  bool drawn = Draw(kWindowIcon, argv[2]);
  for (const Picture& picture : kPictures) drawn = Draw(picture, fmt::format("{}/{}", argv[1], picture.name)) && drawn;
  // The product's name is set with cairo's own text, through fontconfig: both let go of their
  // caches, so that nothing is left at exit.
  cairo_debug_reset_static_data();
  FcFini();
  return drawn ? 0 : 1;
}
