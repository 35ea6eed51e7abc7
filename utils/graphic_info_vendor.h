#pragma once

#include <optional>
#include <string>

// The vendor class of an OpenGL vendor and renderer pair: "NVIDIA", "AMD", "Intel", "Qualcomm",
// "Microsoft" or "UNKNOWN".
std::string GetGraphicVendor(const std::string& vendor, const std::string& renderer);

// The first of NVIDIA, AMD, Intel, Qualcomm and Microsoft that the vendor or the renderer names
// (ASCII case ignored); empty when none does. Display devices are matched against this name.
std::optional<std::string> GetOpenglCardVendor(const std::string& vendor, const std::string& renderer);
