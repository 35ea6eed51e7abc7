/*
 * Reads the network interfaces under <sys>/class/net and picks the hardware address the machine id
 * uses. ReadNetAdapters turns each non-loopback interface into a NetAdapter with a parsed address,
 * a Windows-style type and a score from its device's bus, ordered by interface index.
 * ChooseAdapterAddress walks that list, and GetMacAddress falls back to kPlaceholderMac when no
 * non-zero address is chosen.
 */
#include "tolvex_sdk/src/report/machine_id/net_adapters.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/sysinfo/text_file.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;

// Hardware types of <sys>/class/net/<name>/type.
constexpr long kArpEther = 1;
constexpr long kArpPpp = 512;
constexpr long kArpLoopback = 772;

// Only a leading decimal number is needed; text after it is not checked.
std::optional<long> ReadNumber(const fs::path& file) {
  const std::optional<std::string> text = platform::sysinfo::ReadValueFile(file);
  long number = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

// "aa:bb:cc:dd:ee:ff" (any length): its first six bytes, zero-filled; all zero when unreadable.
MacAddress ParseAddress(std::string_view text) {
  MacAddress address{};
  // Stops after six bytes or when the text runs out. For example, "aa:bb" gives aa bb 00 00 00 00.
  for (size_t i = 0; i < address.size() && !text.empty(); ++i) {
    const size_t end = std::min(text.find(':'), text.size());
    uint8_t byte = 0;
    // The pointer check rejects a field with characters after its hex digits. An empty field or a
    // value over 255 also fails, and any failure makes the whole address zero.
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + end, byte, 16);
    if (error != std::errc() || ptr != text.data() + end) return MacAddress{};
    address[i] = byte;
    // Clamping handles the last field, which has no colon after it.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return address;
}

// Whether the device at `device` (a link into <sys>/devices) sits behind a PCI device and not
// behind a USB one.
bool OnPciBus(const platform::sysinfo::Machine& machine, const fs::path& device) {
  std::error_code ec;
  const fs::path sys = fs::canonical(machine.sys, ec);
  const fs::path real = fs::canonical(device, ec);
  // A device path that cannot be resolved counts as not on PCI.
  if (ec) return false;
  bool pci = false;
  // A "usb" component anywhere below sys returns false, even when a "pci" component comes before
  // it.
  for (const fs::path& part : real.lexically_relative(sys)) {
    const std::string name = part.string();
    if (name.starts_with("usb")) return false;
    if (name.starts_with("pci")) pci = true;
  }
  return pci;
}

NetAdapter ReadAdapter(const platform::sysinfo::Machine& machine, const fs::path& dir, long hardware_type) {
  std::error_code ec;
  NetAdapter adapter;
  adapter.name = dir.filename().string();
  adapter.address = ParseAddress(platform::sysinfo::ReadValueFile(dir / "address").value_or(""));
  const bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
  // Other hardware types keep kAdapterOther.
  if (hardware_type == kArpEther) {
    adapter.type = wireless ? kAdapterWireless : kAdapterEthernet;
  } else if (hardware_type == kArpPpp) {
    adapter.type = kAdapterPpp;
  }
  // Without a device entry the score stays 3. A non-wireless PPP adapter with a device also stays
  // at 3.
  if (fs::exists(dir / "device", ec)) {
    if (wireless) {
      adapter.score = 1;
    } else if (hardware_type == kArpEther) {
      // A wired Ethernet adapter scores 0 on PCI and 2 elsewhere.
      adapter.score = OnPciBus(machine, dir / "device") ? 0 : 2;
    }
  }
  return adapter;
}

}  // namespace

std::vector<NetAdapter> ReadNetAdapters(const platform::sysinfo::Machine& machine) {
  std::vector<std::pair<long, NetAdapter>> indexed;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(machine.sys / "class" / "net", ec)) {
    const std::optional<long> type = ReadNumber(entry.path() / "type");
    // Interfaces with an unreadable type are skipped along with loopback.
    if (!type || *type == kArpLoopback) continue;
    // A missing ifindex sorts last, and stable_sort keeps directory order among equal indexes.
    const long index = ReadNumber(entry.path() / "ifindex").value_or(LONG_MAX);
    indexed.emplace_back(index, ReadAdapter(machine, entry.path(), *type));
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NetAdapter> adapters;
  for (auto& [index, adapter] : indexed) adapters.push_back(std::move(adapter));
  return adapters;
}

std::optional<MacAddress> ChooseAdapterAddress(const std::vector<NetAdapter>& adapters) {
  constexpr MacAddress kNone{};
  MacAddress chosen{};
  // Starting at 3 means only scores 0 to 2 can replace a non-zero choice.
  int best = 3;
  for (const NetAdapter& adapter : adapters) {
    const bool replaces = (adapter.type == kAdapterEthernet || adapter.type == kAdapterPpp) && adapter.score < best;
    // Any adapter is taken while the choice is still all zero. Example: a wireless adapter (score
    // 1) then a PCI Ethernet one (score 0) gives the Ethernet address. A bridge (Ethernet, score
    // 3) then a USB Ethernet adapter (score 2) gives the USB one.
    if (chosen == kNone || replaces) {
      chosen = adapter.address;
      best = adapter.score;
    }
  }
  // Every address was zero, or the list was empty.
  if (chosen == kNone) return std::nullopt;
  return chosen;
}

MacAddress GetMacAddress(const platform::sysinfo::Machine& machine) {
  return ChooseAdapterAddress(ReadNetAdapters(machine)).value_or(kPlaceholderMac);
}

}  // namespace ZKMacID
