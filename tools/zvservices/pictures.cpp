/*
 * Builds small PNG pictures in memory and wraps one in a Windows icon file. GradientPng fills raw
 * RGB rows, each led by a filter byte, deflates them with zlib's compress and frames the result as
 * IHDR, IDAT and IEND chunks, each with its length and CRC-32. IconFromPng puts a one-entry icon
 * directory in front of the PNG bytes, pointing at them.
 */
#include "tools/zvservices/pictures.h"

#include <zlib.h>

#include <stdexcept>

namespace zvservices {
namespace {

void PutBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The CRC covers the four type letters and the data but not the length, which is why the two are
// joined before hashing.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBigEndian32(out, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Takes the 8-bit channel at `shift` from each colour and mixes the two linearly: step 0 gives
// `from` and step == steps would give `to`. For red going from 0xFF0000 to 0x000000 at step 1 of
// 4, the result is 255*3/4 = 191.
uint8_t Blend(uint32_t from, uint32_t to, int shift, uint64_t step, uint64_t steps) {
  const uint64_t a = (from >> shift) & 0xff;
  const uint64_t b = (to >> shift) & 0xff;
  return static_cast<uint8_t>((a * (steps - step) + b * step) / steps);
}

}  // namespace

std::string GradientPng(uint32_t width, uint32_t height, uint32_t from, uint32_t to) {
  std::string rows;
  rows.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  // x + y runs from 0 to width+height-2, so it always stays below steps. The last pixel is
  // therefore one step short of `to`, and a 0 x 0 picture never divides.
  const uint64_t steps = static_cast<uint64_t>(width) + height;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back('\0');  // filter type: none
    for (uint32_t x = 0; x < width; ++x) {
      for (const int shift : {16, 8, 0}) rows.push_back(static_cast<char>(Blend(from, to, shift, x + y, steps)));
    }
  }
  // compressBound gives the worst-case size. compress overwrites packed_size with the actual
  // length, which then trims the buffer.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
               static_cast<uLong>(rows.size())) != Z_OK) {
    throw std::runtime_error("cannot compress a picture");
  }
  packed.resize(packed_size);

  std::string header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header += std::string{8, 2, 0, 0, 0};  // 8 bits per sample, RGB, deflate, no filter set, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

std::string IconFromPng(const std::string& png, uint32_t width, uint32_t height) {
  std::string icon;
  PutLittleEndian(icon, 0, 2);  // reserved
  PutLittleEndian(icon, 1, 2);  // an icon
  PutLittleEndian(icon, 1, 2);  // one picture
  // The icon directory stores 0 in its one-byte width and height for 256 or more.
  icon.push_back(static_cast<char>(width >= 256 ? 0 : width));
  icon.push_back(static_cast<char>(height >= 256 ? 0 : height));
  PutLittleEndian(icon, 0, 2);   // no palette, reserved
  PutLittleEndian(icon, 1, 2);   // colour planes
  PutLittleEndian(icon, 32, 2);  // bits per pixel
  PutLittleEndian(icon, static_cast<uint32_t>(png.size()), 4);
  // The 6-byte header plus one 16-byte entry places the PNG right after the directory, at offset
  // 22.
  PutLittleEndian(icon, 6 + 16, 4);  // where the picture starts
  return icon + png;
}

}  // namespace zvservices
