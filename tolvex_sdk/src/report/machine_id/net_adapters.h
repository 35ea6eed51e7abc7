#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/machine.h"

// The network adapter whose hardware address identifies the machine, from <sys>/class/net.
namespace ZKMacID {

using MacAddress = std::array<uint8_t, 6>;

// Used when no adapter has a non-zero address: 1A-2B-3C-4D-5E-6F.
inline constexpr MacAddress kPlaceholderMac = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

// Adapter types, numbered as the Windows adapter list numbers them.
inline constexpr int kAdapterOther = 1;
inline constexpr int kAdapterEthernet = 6;
inline constexpr int kAdapterPpp = 23;
inline constexpr int kAdapterWireless = 71;

struct NetAdapter {
  std::string name;
  MacAddress address{};  // the first six bytes of the hardware address, zero-filled
  int type = kAdapterOther;
  // How much the adapter is trusted to stay (lower is better): 0 a wired adapter on the PCI
  // bus, 1 a wireless one, 2 another wired one (USB, ...), 3 anything without a device (virtual
  // adapters: bridges, tunnels, containers' links).
  int score = 3;
};

// The adapters in interface-index order, loopback left out. An interface counts as wireless
// when it has a "wireless" or "phy80211" entry; its device lies on PCI when the device's sysfs
// path goes through a PCI device and no USB device.
std::vector<NetAdapter> ReadNetAdapters(const platform::sysinfo::Machine& machine);

// The address the machine id uses: the first adapter's, until an Ethernet or PPP adapter with a
// better score than the chosen one replaces it. Empty when the chosen address is all zero.
std::optional<MacAddress> ChooseAdapterAddress(const std::vector<NetAdapter>& adapters);

// ChooseAdapterAddress of the machine's adapters, else kPlaceholderMac.
MacAddress GetMacAddress(const platform::sysinfo::Machine& machine);

}  // namespace ZKMacID
