// JPEG pictures through libjpeg-turbo. libjpeg reports a fatal error by calling its error_exit
// hook, which must not return: ours jumps back into DecodeJpeg. Nothing with a destructor lives
// in that frame, and the row buffer comes from libjpeg's own pool, so the jump leaks nothing.
#include <cairo.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "platform/dui/picture.h"

namespace dui {
namespace {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings are counted (num_warnings), not printed.
void Silent(j_common_ptr) {}

// Decodes into a new surface. kNone with *out set, or the error with nothing left allocated.
PictureError DecodeJpegInto(std::span<const unsigned char> bytes, cairo_surface_t** out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &JumpBack;
  errors.manager.output_message = &Silent;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    if (surface != nullptr) cairo_surface_destroy(surface);
    return PictureError::kCorrupt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // The header's size is checked before anything of the picture's size is allocated.
  if (info.image_width > kMaxPictureSide || info.image_height > kMaxPictureSide) {
    jpeg_destroy_decompress(&info);
    return PictureError::kTooLarge;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                       static_cast<int>(info.output_height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    jpeg_destroy_decompress(&info);
    cairo_surface_destroy(surface);
    return PictureError::kCorrupt;
  }
  unsigned char* const pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * 3, 1);
  while (info.output_scanline < info.output_height) {
    const JDIMENSION y = info.output_scanline;
    jpeg_read_scanlines(&info, row, 1);
    auto* target = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (JDIMENSION x = 0; x < info.output_width; ++x) {
      const JSAMPLE* rgb = row[0] + x * 3;
      target[x] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | uint32_t{rgb[2]};
    }
  }
  jpeg_finish_decompress(&info);
  // libjpeg fills a picture cut short with grey and only warns: such a picture is damaged.
  const bool damaged = errors.manager.num_warnings > 0;
  jpeg_destroy_decompress(&info);
  if (damaged) {
    cairo_surface_destroy(surface);
    return PictureError::kCorrupt;
  }
  cairo_surface_mark_dirty(surface);
  *out = surface;
  return PictureError::kNone;
}

}  // namespace

PictureResult DecodeJpeg(std::span<const unsigned char> bytes) {
  cairo_surface_t* surface = nullptr;
  if (const PictureError error = DecodeJpegInto(bytes, &surface); error != PictureError::kNone) return {nullptr, error};
  return {std::make_shared<Picture>(surface), PictureError::kNone};
}

}  // namespace dui
