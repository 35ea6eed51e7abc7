#pragma once

#include <string>
#include <vector>

// The display adapters as the diagnosis log and the system summary list them.
namespace diagnosis {

// Graphics vendor codes.
inline constexpr int kGpuVendorOther = 0;
inline constexpr int kGpuVendorIntel = 1;
inline constexpr int kGpuVendorAmd = 2;
inline constexpr int kGpuVendorNvidia = 3;
inline constexpr int kGpuVendorQualcomm = 4;

struct AdapterInfo {
  int vendor = kGpuVendorOther;
  std::wstring name;            // the card name of the graphics report
  std::wstring driver_date;     // Linux drivers carry no date: always empty
  std::wstring driver_version;  // the driver module's version
};

// Every display adapter of the PCI tree beneath the system root, in the order the graphics
// report lists them; the vendor comes from its hardware id "PCI\VEN_xxxx&DEV_xxxx".
std::vector<AdapterInfo> EnumDisplayAdapters();

// The vendor a hardware id names ("VEN_10DE" NVIDIA, then "VEN_1002" AMD, "VEN_8086" Intel,
// "VEN_5143" Qualcomm, case-sensitive; the first found in this order decides); 0 for none.
int GetGpuVendorFromHardwareId(const std::wstring& hardware_id);

// The encodings adapter names are wanted in: the locale's code set (the "GPU: " block of the
// diagnosis log) or UTF-8 (the feedback page's address).
enum class NameEncoding { kAnsi, kUtf8 };

// The names of the adapters in that encoding: each name once, in byte order.
std::vector<std::string> DisplayAdapterNames(NameEncoding encoding = NameEncoding::kAnsi);

}  // namespace diagnosis
