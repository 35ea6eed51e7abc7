// Draws every picture of the installer's skin with cairo, each at the size of the control that
// shows it (the toolkit stretches a picture over its control, so any other size would blur it):
//
//   zv_draw_skin <picture folder> <window icon file>
//
// The build runs it and zips the pictures with the layouts. Colours follow the layouts: the
// link blue #0080ff of the feedback label is the colour of the primary buttons and the ticks.
#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kBlue = 0xff0080ff;
constexpr uint32_t kBlueHover = 0xff3399ff;
constexpr uint32_t kWhite = 0xffffffff;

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

// The window background: white under a faint blue wash that fades out below the title. The
// window's rounded corners and shadow are the toolkit's.
void Background(cairo_t* cr, int width, int height) {
  SetColour(cr, kWhite);
  cairo_paint(cr);
  cairo_pattern_t* wash = cairo_pattern_create_linear(0, 0, 0, 96);
  cairo_pattern_add_color_stop_rgba(wash, 0, 0xe8 / 255.0, 0xf3 / 255.0, 1.0, 1.0);
  cairo_pattern_add_color_stop_rgba(wash, 1, 1.0, 1.0, 1.0, 1.0);
  cairo_set_source(cr, wash);
  cairo_rectangle(cr, 0, 0, width, std::min(height, 96));
  cairo_fill(cr);
  cairo_pattern_destroy(wash);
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
  cairo_debug_reset_static_data();
  return drawn ? 0 : 1;
}
