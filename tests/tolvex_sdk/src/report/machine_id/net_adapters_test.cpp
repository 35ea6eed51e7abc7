/*
 * Tests how a network adapter's address is chosen for the machine id. ChooseAdapterAddress is
 * checked on hand-made adapters, where a lower score counts as better. NetTree then builds
 * class/net entries in a fake sysfs tree, each with a type, an ifindex and an address. Entries
 * that are not virtual also get a device link to a PCI or USB folder. ReadNetAdapters and
 * GetMacAddress are then checked on what they read from that tree.
 */
#include "tolvex_sdk/src/report/machine_id/net_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/sysinfo/fake_machine.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;

constexpr MacAddress kPci = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x01};
constexpr MacAddress kUsb = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x02};
constexpr MacAddress kWifi = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x03};
constexpr MacAddress kBridge = {0x02, 0x42, 0x00, 0x00, 0x00, 0x04};
constexpr MacAddress kZero = {};

// The name is left empty because the choice looks only at address, type and score.
NetAdapter Adapter(MacAddress address, int type, int score) { return {"", address, type, score}; }

TEST(NetAdaptersTest, AdapterChoice) {
  const NetAdapter pci = Adapter(kPci, kAdapterEthernet, 0);
  const NetAdapter wifi = Adapter(kWifi, kAdapterWireless, 1);
  const NetAdapter usb = Adapter(kUsb, kAdapterEthernet, 2);
  const NetAdapter bridge = Adapter(kBridge, kAdapterEthernet, 3);
  const NetAdapter ppp = Adapter(kBridge, kAdapterPpp, 1);
  const NetAdapter zero = Adapter(kZero, kAdapterEthernet, 0);
  struct Case {
    const char* name;
    std::vector<NetAdapter> adapters;
    std::optional<MacAddress> chosen;
  };
  // As the rows expect, a later wired or PPP adapter replaces the current choice only with a
  // strictly lower score. A wireless adapter never replaces one, and an all-zero address is never
  // chosen.
  const Case cases[] = {
      {"wireless first, then PCI Ethernet replaces it", {wifi, pci}, kPci},
      {"PCI Ethernet first stays: wireless never replaces", {pci, wifi}, kPci},
      {"better wired adapters replace in turn", {bridge, usb, pci}, kPci},
      {"a worse adapter does not replace", {usb, bridge}, kUsb},
      {"an equal score does not replace", {usb, Adapter(kPci, kAdapterEthernet, 2)}, kUsb},
      {"wireless stays before a worse wired one", {wifi, usb}, kWifi},
      {"PPP replaces like Ethernet", {usb, ppp}, kBridge},
      {"an all-zero address is not a choice", {zero, wifi}, kWifi},
      {"only zero addresses", {zero}, std::nullopt},
      {"no adapters", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseAdapterAddress(c.adapters), c.chosen) << c.name;
}

// Adapters as <sys>/class/net shows them.
class NetTree {
 public:
  NetTree() : machine_("net-adapters"), view_(machine_.machine()) {}

  enum class Kind { kPci, kUsb, kPciWireless, kVirtual };

  void Add(const std::string& name, int index, int type, const std::string& address, Kind kind) {
    const fs::path net = fs::path("class/net") / name;
    machine_.WriteSys(net / "type", std::to_string(type) + "\n");
    machine_.WriteSys(net / "ifindex", std::to_string(index) + "\n");
    machine_.WriteSys(net / "address", address + "\n");
    if (kind == Kind::kVirtual) return;
    // USB adapters link to a folder on a USB path, the others to a PCI function numbered by their
    // ifindex, so each device folder is distinct.
    const fs::path device = kind == Kind::kUsb ? fs::path("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0")
                                               : fs::path("devices/pci0000:00/0000:00:1c.0/0000:02:00.") +=
                                                 std::to_string(index);
    // The empty uevent file makes the device folder exist before the link to it is made.
    machine_.WriteSys(device / "uevent", "");
    fs::create_directory_symlink(machine_.sys() / device, machine_.sys() / net / "device");
    // The wireless folder beside the device link makes this PCI adapter read as wireless.
    if (kind == Kind::kPciWireless) fs::create_directories(machine_.sys() / net / "wireless");
  }

  const platform::sysinfo::Machine& machine() const { return *view_; }

 private:
  testsupport::FakeMachine machine_;
  std::shared_ptr<const platform::sysinfo::Machine> view_;
};

TEST(NetAdaptersTest, ReadsTypeAndScoreFromSysfsInIndexOrder) {
  NetTree tree;
  // Adapters are added out of ifindex order to show that reading sorts them by index.
  tree.Add("wlan0", 5, 1, "00:1b:21:00:00:03", NetTree::Kind::kPciWireless);
  tree.Add("lo", 1, 772, "00:00:00:00:00:00", NetTree::Kind::kVirtual);
  tree.Add("eth0", 2, 1, "00:1b:21:00:00:01", NetTree::Kind::kPci);
  tree.Add("usb0", 3, 1, "00:1b:21:00:00:02", NetTree::Kind::kUsb);
  tree.Add("br0", 4, 1, "02:42:00:00:00:04", NetTree::Kind::kVirtual);
  tree.Add("ppp0", 6, 512, "", NetTree::Kind::kVirtual);
  tree.Add("sit0", 7, 776, "00:00:00:00", NetTree::Kind::kVirtual);

  struct Expected {
    const char* name;
    MacAddress address;
    int type;
    int score;
  };
  // lo does not appear in the list. eth0 scores 0 as PCI, wlan0 1 as wireless, usb0 2 as USB, and
  // the virtual entries 3. Sysfs type 1 reads as Ethernet unless the wireless folder is present,
  // 512 as PPP and 776 as other. The empty and four-byte addresses both read as all zero.
  const Expected expected[] = {
      {"eth0", kPci, kAdapterEthernet, 0},      {"usb0", kUsb, kAdapterEthernet, 2},
      {"br0", kBridge, kAdapterEthernet, 3},    {"wlan0", kWifi, kAdapterWireless, 1},
      {"ppp0", kZero, kAdapterPpp, 3},          {"sit0", kZero, kAdapterOther, 3},
  };
  const std::vector<NetAdapter> adapters = ReadNetAdapters(tree.machine());
  ASSERT_EQ(adapters.size(), std::size(expected));
  for (size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].name, expected[i].name) << i;
    EXPECT_EQ(adapters[i].address, expected[i].address) << expected[i].name;
    EXPECT_EQ(adapters[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(adapters[i].score, expected[i].score) << expected[i].name;
  }
  // eth0 is chosen because it is wired and has the lowest score.
  EXPECT_EQ(GetMacAddress(tree.machine()), kPci);
}

TEST(NetAdaptersTest, WithoutAnAddressThePlaceholderServes) {
  NetTree tree;
  tree.Add("lo", 1, 772, "00:00:00:00:00:00", NetTree::Kind::kVirtual);
  // Only the loopback entry with its zero address exists, so no adapter gives an address.
  EXPECT_EQ(GetMacAddress(tree.machine()), kPlaceholderMac);
}

}  // namespace
}  // namespace ZKMacID
