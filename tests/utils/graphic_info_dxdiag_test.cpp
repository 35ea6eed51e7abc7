/*
 * Tests the display-device report helpers: the log-name prefix built from an executable name, the
 * parser that turns a report's Display Devices section into GraphicCardInfo entries, and the
 * function that writes such a report from a sysfs tree and returns its cards. Parsing goes by line
 * labels. A card starts at a Card name line and picks up the manufacturer and driver version. It
 * is completed by its Driver Date/Size line, whose value is cut at the first comma. The sysfs
 * tests build fake trees with the support helpers, then check both the returned cards and the text
 * of the report file in the client's temp folder.
 */
#include "utils/graphic_info_dxdiag.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/sysinfo/graphics/fake_pci_tree.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;

// Found by argument-dependent lookup, so it lives beside GraphicCardInfo.
void PrintTo(const GraphicCardInfo& c, std::ostream* os) {
  *os << "{" << c.card_name << "|" << c.manufacturer << "|" << c.driver_version << "|" << c.driver_date << "}";
}

namespace {

// Each lower-case ".exe" becomes "_", a repeated one included, while "SETUP.EXE" shows that the
// match is case-sensitive and a name without the suffix stays unchanged.
TEST(DxdiagLogPrefixTest, ReplacesEveryExeSuffix) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"setup.exe", L"setup_"},
      {L"DuroviraZuraz.exe", L"DuroviraZuraz_"},
      {L"zerivivo-installer", L"zerivivo-installer"},
      {L"a.exe.exe", L"a__"},
      {L"SETUP.EXE", L"SETUP.EXE"},
  };
  for (const auto& [exe, prefix] : cases) EXPECT_EQ(MakeDxdiagLogPrefix(exe), prefix);
}

// A report text and the cards ParseDxdiagReport should return, in report order.
struct ParseCase {
  const char* label;
  std::string report;
  std::vector<GraphicCardInfo> cards;
};

// Two display devices in the tool's own layout, with an "Unknown" block before the section that
// must not count, and a "Card name:" under "Sound Devices" that must not count either.
const char kTwoDevices[] =
    "------------------\n"
    "System Information\n"
    "------------------\n"
    "           Card name: Before The Section\n"
    "    Driver Date/Size: 1/1/2020, 1 bytes\n"
    "---------------\n"
    "Display Devices\n"
    "---------------\n"
    "           Card name: Intel(R) UHD Graphics 630\n"
    "        Manufacturer: Intel Corporation\n"
    "      Driver Version: 31.0.101.2111\n"
    "    Driver Date/Size: 8/4/2022 8:00:00 AM, 1234 bytes\n"
    "\n"
    "           Card name: NVIDIA GeForce RTX 3060\n"
    "        Manufacturer: NVIDIA\n"
    "      Driver Version: 31.0.15.5123\n"
    "    Driver Date/Size: 3/2/2023 7:00:00 PM, 1234 bytes\n"
    "-------------\n"
    "Sound Devices\n"
    "-------------\n"
    "           Card name: After The Section\n"
    "    Driver Date/Size: 1/1/2021, 1 bytes\n";

// Values keep the space after the label's colon, since only the first colon splits label from
// value. A card counts only once its date line is seen, so one cut off by the next section is
// dropped. Section and label matching ignore case, and the carriage return never reaches a field
// such as " M".
TEST(DxdiagParseTest, ReadsTheDisplayDevicesSection) {
  const std::vector<ParseCase> cases = {
      {"two devices", kTwoDevices,
       {{" Intel(R) UHD Graphics 630", " Intel Corporation", " 31.0.101.2111", " 8/4/2022 8:00:00 AM"},
        {" NVIDIA GeForce RTX 3060", " NVIDIA", " 31.0.15.5123", " 3/2/2023 7:00:00 PM"}}},
      {"lines ended by CR LF",
       "Display Devices\r\n   Card name: A\r\n   Manufacturer: M\r\n   Driver Version: 1\r\n"
       "   Driver Date/Size: 2/2/2022, 5 bytes\r\n",
       {{" A", " M", " 1", " 2/2/2022"}}},
      {"no section", "   Card name: A\n   Driver Date/Size: 2/2/2022, 5 bytes\n", {}},
      {"card without its date line", "Display Devices\n   Card name: A\n   Manufacturer: M\nSound Devices\n", {}},
      // The second card lists no manufacturer and no version: it keeps the first one's.
      {"fields carry over",
       "Display Devices\n Card name: A\n Manufacturer: M\n Driver Version: 1\n Driver Date/Size: d1\n"
       " Card name: B\n Driver Date/Size: d2, 9 bytes\n",
       {{" A", " M", " 1", " d1"}, {" B", " M", " 1", " d2"}}},
      // Fields before the first "Card name:" and after a completed card belong to no card.
      {"fields outside a card",
       "display devices\n Manufacturer: X\n Driver Date/Size: d0\n Card name: A\n Driver Date/Size: d1\n"
       " Driver Version: 7\n Driver Date/Size: d2\n",
       {{" A", "", "", " d1"}}},
      {"labels in other case", "DISPLAY DEVICES\n CARD NAME: A\n driver date/size: d1\n", {{" A", "", "", " d1"}}},
      {"value with further colons", "Display Devices\n Card name: A:B\n Driver Date/Size: 1:2:3, 4 bytes\n",
       {{" A:B", "", "", " 1:2:3"}}},
      {"empty", "", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::istringstream in(c.report);
    // Each row is parsed from its own stream.
    EXPECT_EQ(ParseDxdiagReport(in), c.cards);
  }
}

// The report made from a fake sysfs tree, read back the way every reader of such reports reads it.
TEST(DxdiagDisplayDevicesTest, SysfsReportParsesBack) {
  // The third device, bound to virtio-pci, must not appear among the cards, and the device added
  // second comes first in the result.
  const fs::path root = testsupport::MakeTestDir("sysfs_report");
  testsupport::WritePciIds(root);
  testsupport::SetKernelRelease(root, "6.1.0-18-amd64");
  testsupport::AddModule(root, "nvidia", "550.54.14", "62164992");
  testsupport::AddPciDevice(root, {"0000:01:00.0", "0x030000", "0x10de", "0x1c82", "nvidia", false});
  testsupport::AddPciDevice(root, {"0000:00:02.0", "0x030000", "0x8086", "0x3e92", "i915", true});
  testsupport::AddPciDevice(root, {"0000:00:03.0", "0x020000", "0x1af4", "0x1041", "virtio-pci", false});

  // Starting non-empty shows that the call replaces the vector rather than appending to it.
  std::vector<GraphicCardInfo> cards = {{"stale", "", "", ""}};
  GetDxdiagDisplayDevices(cards, L"setup.exe", root);
  // Names and makers come from the pci.ids file. The card whose driver module was added takes that
  // module's version, the other takes the kernel release, and both dates are Unknown.
  const std::vector<GraphicCardInfo> expected = {
      {" CoffeeLake-S GT2 [UHD Graphics 630]", " Intel Corporation", " 6.1.0-18-amd64", " Unknown"},
      {" GP107 [GeForce GTX 1050 Ti]", " NVIDIA Corporation", " 550.54.14", " Unknown"},
  };
  EXPECT_EQ(cards, expected);

  // The report name is the executable's prefix plus dxdiag.log. It holds a device key built from
  // the upper-cased vendor and device ids, and the size given to AddModule serves as the byte
  // count.
  const fs::path report = ClientPaths::GetTempDir(0) / "setup_dxdiag.log";
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("          Device Key: Enum\\PCI\\VEN_10DE&DEV_1C82\n"), std::string::npos);
  EXPECT_NE(text.str().find("    Driver Date/Size: Unknown, 62164992 bytes\n"), std::string::npos);
}

// An empty tree yields no cards, and the stale entry is cleared rather than kept.
TEST(DxdiagDisplayDevicesTest, MachineWithoutDisplayAdaptersGivesNoCards) {
  std::vector<GraphicCardInfo> cards = {{"stale", "", "", ""}};
  GetDxdiagDisplayDevices(cards, L"DuroviraZuraz.exe", testsupport::MakeTestDir("sysfs_none"));
  EXPECT_TRUE(cards.empty());
  // The report is written all the same, under the name the diagnosis bundle collects.
  EXPECT_TRUE(fs::exists(ClientPaths::GetTempDir(0) / "DuroviraZuraz_dxdiag.log"));
}

}  // namespace
