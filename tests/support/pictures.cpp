/*
 * Builds small one-colour pictures in memory: a PNG through a cairo image surface and its PNG
 * stream writer, a JPEG through libjpeg's memory destination. PngHeader gives only a signature and
 * header with the chosen size, for code that reads just the dimensions.
 */
#include "tests/support/pictures.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace testsupport {
namespace {

// cairo calls this for each piece of PNG data; closure is the std::string being filled, and
// appending cannot fail here.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string MakePng(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.2, 0.5, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, &Append, &bytes);
  // The surface is destroyed before the status is checked, so it is freed on both paths.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo cannot write the PNG");
  return bytes;
}

std::string MakeJpeg(int width, int height) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);  // a failure here ends the test program: it cannot happen
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer itself and sets size when compression finishes; we free it
  // afterwards.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // Three samples per pixel, matching input_components; a width of 4 gives 12 samples.
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  for (size_t x = 0; x < row.size(); x += 3) {
    row[x] = 200;
    row[x + 1] = 80;
    row[x + 2] = 40;
  }
  // The same single row is written for every scanline, which gives a solid picture.
  JSAMPROW rows[1] = {row.data()};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  // The bytes are copied out before the library state is destroyed and the buffer freed.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  free(buffer);
  return bytes;
}

std::string PngHeader(uint32_t width, uint32_t height) {
  std::string bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height}) {
    // Each dimension goes in most significant byte first: 300 becomes 0, 0, 1, 44.
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(v >> shift));
  }
  for (char b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) bytes.push_back(b);  // depth, colour, ..., CRC
  return bytes;
}

}  // namespace testsupport
