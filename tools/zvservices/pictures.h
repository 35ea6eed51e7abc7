#pragma once

#include <cstdint>
#include <string>

namespace zvservices {

// A PNG picture (8-bit RGB) of `width` x `height` pixels: a diagonal blend from `from` to `to`
// (0xRRGGBB), so the pictures differ at a glance.
std::string GradientPng(uint32_t width, uint32_t height, uint32_t from, uint32_t to);

// A Windows icon file holding one PNG picture of at most 256 x 256 pixels.
std::string IconFromPng(const std::string& png, uint32_t width, uint32_t height);

}  // namespace zvservices
