// The OEM counter on an in-memory machine hive that counts reads and writes of "OemCounter".
#include "src/impl/oem_counter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/memory_backend.h"
#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"

namespace {

namespace reg = platform::registry;
using testsupport::QwordValue;

// Must be the key the counter writes to; the assertion on ClientPaths below checks that the two
// agree.
constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";

// Counts only calls that reach these overrides, so the test's own read through the base class is
// not counted.
class CountingHive : public reg::MemoryBackend {
 public:
  reg::Status QueryValue(std::string_view path, std::string_view name, reg::RawValue& value) override {
    ++reads;
    return MemoryBackend::QueryValue(path, name, value);
  }
  reg::Status SetValue(std::string_view path, std::string_view name, const reg::RawValue& value) override {
    ++writes;
    return MemoryBackend::SetValue(path, name, value);
  }
  int reads = 0;
  int writes = 0;
};

TEST(OemCounterTest, MarksAddTheEditionsBitOncePerCounter) {
  ClientPaths::Instance().Init(L"Zerivivo");
  ASSERT_EQ(ClientPaths::Instance().GetRegistryKey(0), L"SOFTWARE\\Corvane\\Zerivivo");
  struct Case {
    const char* label;
    std::optional<reg::RawValue> before;
    std::vector<std::string> marks;  // in this order, on one counter
    std::optional<reg::RawValue> after;
    int writes;
  };
  // From the cases: zuq sets bit 1, tambrel 4, razave 8, so 6 becomes 7 with zuq and 1 becomes 9
  // with razave. A value that is not a 64-bit number is replaced, not merged: text "5" becomes 1.
  // Only the first mark on a counter acts: zuq then pruv leaves 1, and an unknown or empty first
  // name leaves the value as it was even when zuq follows.
  const std::vector<Case> cases = {
      {"no value yet", std::nullopt, {"zuq"}, QwordValue(1), 1},
      {"already marked", QwordValue(1), {"zuq"}, QwordValue(1), 0},
      {"other editions", QwordValue(6), {"zuq"}, QwordValue(7), 1},
      {"another edition's bit", QwordValue(1), {"razave"}, QwordValue(9), 1},
      {"a text value", testsupport::SzValue(u"5"), {"zuq"}, QwordValue(1), 1},
      {"a 32-bit value", testsupport::DwordValue(6), {"tambrel"}, QwordValue(4), 1},
      {"a second listed name", std::nullopt, {"zuq", "pruv"}, QwordValue(1), 1},
      {"an unknown name, then a listed one", QwordValue(2), {"zuqq", "zuq"}, QwordValue(2), 0},
      {"an empty name, then a listed one", std::nullopt, {"", "zuq"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::FakeRegistry registry;
    auto hive = std::make_shared<CountingHive>();
    reg::SetHiveForTesting(reg::Root::kLocalMachine, hive);
    if (c.before) testsupport::FakeRegistry::Put(*hive, kClientKey, "OemCounter", *c.before);
    // Zeroed after seeding so only the counter's own reads and writes are counted.
    hive->reads = hive->writes = 0;

    oem::OemCounter counter;
    for (const std::string& name : c.marks) counter.Mark(name);

    reg::RawValue after;
    // The qualified call bypasses the counting override, so this check adds no read.
    const reg::Status status = hive->MemoryBackend::QueryValue(kClientKey, "OemCounter", after);
    if (c.after) {
      ASSERT_EQ(status, reg::Status::kOk);
      EXPECT_EQ(after.type, c.after->type);
      EXPECT_EQ(after.data, c.after->data);
    } else {
      EXPECT_EQ(status, reg::Status::kNotFound);
    }
    // Zero writes where the bit is already set: a mark that changes nothing does not write.
    EXPECT_EQ(hive->writes, c.writes);
    // A name without a bit reads nothing either.
    if (c.marks[0] != "zuq" && c.marks[0] != "pruv" && c.marks[0] != "razave" && c.marks[0] != "tambrel") {
      EXPECT_EQ(hive->reads, 0);
    }
  }
}

}  // namespace
