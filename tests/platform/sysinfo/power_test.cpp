#include "platform/sysinfo/power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/sysinfo/fake_machine.h"

namespace platform::sysinfo {
namespace {

// One supply folder: file name to content.
using Supply = std::map<std::string, std::string>;

struct Case {
  const char* name;
  std::map<std::string, Supply> supplies;
  uint8_t ac_line_status;
  bool system_battery;
};

TEST(PowerTest, StatesFromThePowerSupplies) {
  const Supply mains_on = {{"type", "Mains\n"}, {"online", "1\n"}};
  const Supply mains_off = {{"type", "Mains\n"}, {"online", "0\n"}};
  const Supply usb_c_off = {{"type", "USB\n"}, {"online", "0\n"}};
  const Supply discharging = {{"type", "Battery\n"}, {"present", "1\n"}, {"status", "Discharging\n"}};
  const Supply charging = {{"type", "Battery\n"}, {"present", "1\n"}, {"status", "Charging\n"}};
  const Supply mouse = {{"type", "Battery\n"}, {"scope", "Device\n"}, {"status", "Discharging\n"}};
  const Supply empty_bay = {{"type", "Battery\n"}, {"present", "0\n"}};

  const Case cases[] = {
      {"desktop without supplies", {}, 1, false},
      {"desktop with a wireless mouse", {{"hid-mouse-battery", mouse}}, 1, false},
      {"laptop on battery", {{"AC", mains_off}, {"BAT0", discharging}, {"ucsi-source-psy-1", usb_c_off}}, 0, true},
      {"laptop on mains", {{"AC", mains_on}, {"BAT0", charging}}, 1, true},
      {"laptop charging through USB-C only", {{"AC", mains_off}, {"ucsi", {{"type", "USB"}, {"online", "1"}}},
                                              {"BAT0", charging}}, 1, true},
      {"battery without a line supply, discharging", {{"BAT0", discharging}}, 0, true},
      {"battery without a line supply, full", {{"BAT1", {{"type", "Battery"}, {"status", "Full"}}}}, 1, true},
      {"battery with an unknown status", {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}}, 255, true},
      {"empty battery bay", {{"AC", mains_on}, {"BAT1", empty_bay}}, 1, false},
  };
  for (const Case& c : cases) {
    testsupport::FakeMachine machine("power");
    std::filesystem::create_directories(machine.sys() / "class" / "power_supply");
    for (const auto& [supply, files] : c.supplies) {
      for (const auto& [file, text] : files) {
        machine.WriteSys(std::filesystem::path("class/power_supply") / supply / file, text);
      }
    }
    const std::optional<PowerState> state = ReadPowerState(*machine.machine());
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(state->ac_line_status, c.ac_line_status) << c.name;
    EXPECT_EQ(state->system_battery, c.system_battery) << c.name;
  }
}

TEST(PowerTest, NoPowerSupplyClassIsAFailure) {
  testsupport::FakeMachine machine("no-power-class");
  EXPECT_FALSE(ReadPowerState(*machine.machine()).has_value());
}

}  // namespace
}  // namespace platform::sysinfo
