/*
 * Tests the pci.ids name lookup and the display-device listing against generated roots. The first
 * test checks that a device name is taken only from the queried vendor's own block, and that a
 * missing file gives no names. The second test writes six devices of different classes, two
 * modules and a kernel release, then checks which devices are listed, their order, their names and
 * their driver version and size. The last test shows that a root without a PCI tree lists nothing.
 */
#include "platform/sysinfo/graphics/pci_display_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/graphics/pci_ids.h"
#include "tests/platform/sysinfo/graphics/fake_pci_tree.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sysinfo::ListPciDisplayDevices;
using platform::sysinfo::LookUpPciNames;
using platform::sysinfo::PciDisplayDevice;
using platform::sysinfo::PciIdsPath;
using testsupport::FakePciDevice;

namespace {

// A lookup case; std::nullopt means no name is expected.
struct NamesCase {
  const char* label;
  uint16_t vendor_id;
  uint16_t device_id;
  std::optional<std::string> vendor;
  std::optional<std::string> device;
};

TEST(PciIdsTest, LooksUpVendorAndDeviceInTheirOwnBlock) {
  const fs::path root = testsupport::MakeTestDir("pci_ids");
  testsupport::WritePciIds(root);
  // The cases rely on the blocks WritePciIds writes. 1050 appears only under another vendor, and
  // 8613 only as a two-tab sub-system line, so neither may match for 10de.
  const std::vector<NamesCase> cases = {
      {"both listed", 0x10de, 0x1c82, "NVIDIA Corporation", "GP107 [GeForce GTX 1050 Ti]"},
      {"last device of a vendor", 0x10de, 0x1f06, "NVIDIA Corporation", "TU106 [GeForce RTX 2060 SUPER]"},
      {"device unknown to its vendor", 0x8086, 0x1234, "Intel Corporation", std::nullopt},
      // 1050 is a device of 1af4 and 8613 a sub-system of 10de 1c82: neither belongs to 10de.
      {"device of another vendor", 0x10de, 0x1050, "NVIDIA Corporation", std::nullopt},
      {"sub-system id", 0x10de, 0x8613, "NVIDIA Corporation", std::nullopt},
      {"vendor unknown", 0x1234, 0x1c82, std::nullopt, std::nullopt},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.label);
    // PciIdsPath(root) must lead to the file WritePciIds wrote, or every case would come back
    // nameless.
    const platform::sysinfo::PciNames names = LookUpPciNames(PciIdsPath(root), c.vendor_id, c.device_id);
    EXPECT_EQ(names.vendor, c.vendor);
    EXPECT_EQ(names.device, c.device);
  }
  // An absent database gives two empty names rather than an error.
  const platform::sysinfo::PciNames missing = LookUpPciNames(root / "absent.ids", 0x10de, 0x1c82);
  EXPECT_FALSE(missing.vendor.has_value());
  EXPECT_FALSE(missing.device.has_value());
}

TEST(PciDisplayDevicesTest, ListsDisplayControllersBootAdapterFirst) {
  const fs::path root = testsupport::MakeTestDir("pci_listing");
  testsupport::WritePciIds(root);
  // Serves as the driver version for modules that lack a version file.
  testsupport::SetKernelRelease(root, "6.1.0-18-amd64");
  testsupport::AddModule(root, "nvidia", "550.54.14", "62164992");
  // A module with neither a version file nor a coresize file.
  testsupport::AddModule(root, "i915", "", "");
  testsupport::AddPciDevice(root, {"0000:00:02.0", "0x030000", "0x8086", "0x3e92", "i915", true});
  testsupport::AddPciDevice(root, {"0000:01:00.0", "0x030000", "0x10de", "0x1c82", "nvidia", false});
  // Classes 0x02 and 0x06 here are not display classes and must be left out; every device with a
  // class starting 0x03 is listed.
  testsupport::AddPciDevice(root, {"0000:00:01.0", "0x020000", "0x1af4", "0x1041", "virtio-pci", false});
  testsupport::AddPciDevice(root, {"0000:00:00.0", "0x060000", "0x8086", "0x0d57", "", false});
  // A 3D controller (class 03 02) without a driver, and a vendor that only the built-in table names.
  testsupport::AddPciDevice(root, {"0000:02:00.0", "0x030200", "0x1414", "0x008e", "", false});
  testsupport::AddPciDevice(root, {"0000:03:00.0", "0x038000", "0xabcd", "0x0123", "", false});

  // The devices were added in a different order from the one expected in the result.
  const std::vector<PciDisplayDevice> devices = ListPciDisplayDevices(root);
  // Four remain: the class 0x02 and 0x06 devices are dropped.
  ASSERT_EQ(devices.size(), 4u);

  // The boot adapter comes first; in this tree the others also fall in address order.
  EXPECT_EQ(devices[0].address, "0000:00:02.0");
  EXPECT_TRUE(devices[0].boot_vga);
  EXPECT_EQ(devices[0].vendor_name, "Intel Corporation");
  EXPECT_EQ(devices[0].device_name, "CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(devices[0].driver, "i915");
  // The i915 module has no version file, so the kernel release is used. Without a coresize file
  // the size is 0.
  EXPECT_EQ(devices[0].driver_version, "6.1.0-18-amd64");  // in-tree driver: the kernel's release
  EXPECT_EQ(devices[0].driver_size, 0u);

  EXPECT_EQ(devices[1].address, "0000:01:00.0");
  EXPECT_EQ(devices[1].vendor_id, 0x10de);
  EXPECT_EQ(devices[1].device_id, 0x1c82);
  EXPECT_EQ(devices[1].vendor_name, "NVIDIA Corporation");
  EXPECT_EQ(devices[1].device_name, "GP107 [GeForce GTX 1050 Ti]");
  EXPECT_EQ(devices[1].driver, "nvidia");
  EXPECT_EQ(devices[1].driver_version, "550.54.14");
  // The coresize text is parsed into a number.
  EXPECT_EQ(devices[1].driver_size, 62164992u);

  EXPECT_EQ(devices[2].address, "0000:02:00.0");
  // Vendor 0x1414 is missing from the written pci.ids. The device name falls back to "Device "
  // plus four lowercase hex digits.
  EXPECT_EQ(devices[2].vendor_name, "Microsoft Corporation");
  EXPECT_EQ(devices[2].device_name, "Device 008e");
  // No driver link gives an empty driver and an empty version.
  EXPECT_EQ(devices[2].driver, "");
  EXPECT_EQ(devices[2].driver_version, "");

  // A vendor found in neither table is named "Vendor " plus its hex id.
  EXPECT_EQ(devices[3].vendor_name, "Vendor abcd");
  EXPECT_EQ(devices[3].device_name, "Device 0123");
}

TEST(PciDisplayDevicesTest, NoPciTreeGivesNoDevices) {
  // A fresh folder without sys/bus/pci gives an empty list, not an error.
  EXPECT_TRUE(ListPciDisplayDevices(testsupport::MakeTestDir("pci_empty")).empty());
}

}  // namespace
