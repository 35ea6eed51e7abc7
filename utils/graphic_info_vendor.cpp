/*
 * Two ways to classify an OpenGL vendor and renderer pair. GetGraphicVendor tests the joined text
 * with exact case, in a fixed order of priority. GetOpenglCardVendor tests each text on its own,
 * ignoring case, and takes the first name in list order.
 */
#include "utils/graphic_info_vendor.h"

#include <array>

#include "utils/text.h"

std::string GetGraphicVendor(const std::string& vendor, const std::string& renderer) {
  const std::string text = vendor + " " + renderer;
  const auto contains = [&](const char* word) { return text.find(word) != std::string::npos; };
  // Exact-case tests: "ATI" also hits inside an upper-case word such as "CORPORATION".
  if (contains("NVIDIA")) return "NVIDIA";
  // Order decides: a text that names both NVIDIA and Radeon gives "NVIDIA".
  if (contains("AMD") || contains("ATI") || contains("Radeon")) return "AMD";
  if (contains("Intel")) return "Intel";
  if (contains("Qualcomm")) return "Qualcomm";
  if (utils::ContainsNoCase(text, std::string("Microsoft"))) return "Microsoft";
  return "UNKNOWN";
}

std::optional<std::string> GetOpenglCardVendor(const std::string& vendor, const std::string& renderer) {
  static const std::array<std::string, 5> kVendors = {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"};
  for (const std::string& name : kVendors) {
    if (utils::ContainsNoCase(vendor, name) || utils::ContainsNoCase(renderer, name)) return name;
  }
  return std::nullopt;
}
