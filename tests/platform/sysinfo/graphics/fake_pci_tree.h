#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// A fake file-system root with the parts of /sys, /proc and pci.ids that the display-device
// listing reads.
namespace testsupport {

struct FakePciDevice {
  std::string address;    // "0000:01:00.0"
  std::string pci_class;  // "0x030000"
  std::string vendor;     // "0x10de"
  std::string device;     // "0x1c82"
  std::string driver;     // bound kernel driver; empty for none
  bool boot_vga = false;
};

inline void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Adds the device as the kernel shows it: one folder per address with its attribute files and a
// "driver" link to the bound driver.
inline void AddPciDevice(const std::filesystem::path& root, const FakePciDevice& device) {
  const std::filesystem::path dir = root / "sys/bus/pci/devices" / device.address;
  WriteTextFile(dir / "class", device.pci_class + "\n");
  WriteTextFile(dir / "vendor", device.vendor + "\n");
  WriteTextFile(dir / "device", device.device + "\n");
  if (device.pci_class.starts_with("0x03")) WriteTextFile(dir / "boot_vga", device.boot_vga ? "1\n" : "0\n");
  if (!device.driver.empty()) {
    std::filesystem::create_directory_symlink("../../../bus/pci/drivers/" + device.driver, dir / "driver");
  }
}

// A loaded driver module with its own version (empty: none) and size.
inline void AddModule(const std::filesystem::path& root, const std::string& name, const std::string& version,
                      const std::string& coresize) {
  const std::filesystem::path dir = root / "sys/module" / name;
  std::filesystem::create_directories(dir);
  if (!version.empty()) WriteTextFile(dir / "version", version + "\n");
  if (!coresize.empty()) WriteTextFile(dir / "coresize", coresize + "\n");
}

inline void SetKernelRelease(const std::filesystem::path& root, const std::string& release) {
  WriteTextFile(root / "proc/sys/kernel/osrelease", release + "\n");
}

// A cut-down pci.ids in the database's own format.
inline void WritePciIds(const std::filesystem::path& root) {
  WriteTextFile(root / "usr/share/misc/pci.ids",
                "#\tList of PCI ID's\n"
                "\n"
                "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                "10de  NVIDIA Corporation\n"
                "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                "\t\t1043 8613  PH-GTX1050TI-4G\n"
                "\t1f06  TU106 [GeForce RTX 2060 SUPER]\n"
                "1af4  Red Hat, Inc.\n"
                "\t1050  Virtio 1.0 GPU\n"
                "8086  Intel Corporation\n"
                "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                "\n"
                "# List of known device classes\n"
                "C 03  Display controller\n"
                "\t00  VGA compatible controller\n");
}

}  // namespace testsupport
