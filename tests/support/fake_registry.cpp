/*
 * Installs fresh in-memory backends as the machine and user hives for the object's lifetime, and
 * builds raw registry values byte by byte. Tests write such values with Put, straight into a
 * backend from machine() or user().
 */
#include "tests/support/fake_registry.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

namespace reg = platform::registry;

reg::RawValue LittleEndian(uint32_t type, uint64_t value, int bytes) {
  reg::RawValue raw{type, {}};
  // Takes the lowest byte first: value 0x0102 with bytes 2 gives {0x02, 0x01}.
  for (int i = 0; i < bytes; ++i) raw.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return raw;
}

}  // namespace

FakeRegistry::FakeRegistry() {
  ReplaceMachine();
  ReplaceUser();
}

// Setting a root to nullptr drops the test hive for that root.
FakeRegistry::~FakeRegistry() {
  reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr);
  reg::SetHiveForTesting(reg::Root::kCurrentUser, nullptr);
}

void FakeRegistry::ReplaceMachine() {
  // The old hive is saved before machine_ is overwritten, so this object is never left without a
  // reference to it.
  if (machine_) replaced_.push_back(machine_);
  machine_ = std::make_shared<reg::MemoryBackend>();
  reg::SetHiveForTesting(reg::Root::kLocalMachine, machine_);
}

void FakeRegistry::ReplaceUser() {
  if (user_) replaced_.push_back(user_);
  user_ = std::make_shared<reg::MemoryBackend>();
  reg::SetHiveForTesting(reg::Root::kCurrentUser, user_);
}

void FakeRegistry::Put(reg::MemoryBackend& hive, std::string_view key, std::string_view name,
                       const reg::RawValue& value) {
  // ASSERT_EQ returns only from Put, so the caller goes on running; the failure is still recorded
  // against the test.
  ASSERT_EQ(hive.CreateKey(key), reg::Status::kOk) << key;
  ASSERT_EQ(hive.SetValue(key, name, value), reg::Status::kOk) << key << "\\" << name;
}

reg::RawValue QwordValue(uint64_t value) { return LittleEndian(reg::REG_QWORD, value, 8); }

// DwordValue(258) gives {2, 1, 0, 0}.
reg::RawValue DwordValue(uint32_t value) { return LittleEndian(reg::REG_DWORD, value, 4); }

reg::RawValue SzValue(std::u16string_view text) {
  reg::RawValue raw{reg::REG_SZ, {}};
  for (char16_t unit : text) {
    // Each UTF-16 unit is split into low byte then high byte, so a one-unit text gives four bytes:
    // its two bytes, then two zero bytes.
    raw.data.push_back(static_cast<uint8_t>(unit));
    raw.data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  raw.data.insert(raw.data.end(), {0, 0});
  return raw;
}

}  // namespace testsupport
