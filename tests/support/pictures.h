#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Pictures made at test time, as file bytes: a `width` x `height` picture in one colour.
std::string MakePng(int width, int height);
std::string MakeJpeg(int width, int height);

// A PNG signature and IHDR header claiming `width` x `height`, with no picture data behind it.
std::string PngHeader(uint32_t width, uint32_t height);

}  // namespace testsupport
