/*
 * Tests that adding an application firewall rule creates a missing rule record in a fake machine
 * registry, repairs an existing record by rewriting only its program path and enabled flag, and
 * replaces a record whose Enabled value cannot be read. It also tests that removing a rule deletes
 * only the named record. The fixture writes records through the platform rule store and reads them
 * back value by value from the fake hive, so each case checks what was actually stored. A second
 * rule is written in every case to show it is left alone. Rule names are expected to be looked up
 * without regard to case, and names that are empty or hold a backslash are refused.
 */
#include "utils/firewall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/desktop/firewall_record.h"
#include "tests/support/fake_registry.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace reg = platform::registry;
using platform::desktop::NET_FW_ACTION_ALLOW;
using platform::desktop::NET_FW_IP_PROTOCOL_ANY;
using platform::desktop::NET_FW_PROFILE2_ALL;
using platform::desktop::NET_FW_RULE_DIR_IN;

// These differ from the Record defaults, so a repair that overwrote action, direction, protocol or
// profiles would show up in the comparison.
constexpr uint64_t kBlock = 0;
constexpr uint64_t kOutbound = 2;
constexpr uint64_t kTcp = 6;
constexpr uint64_t kPrivateProfile = 2;

constexpr wchar_t kRuleName[] = L"Rovazivo Revizuzad";
constexpr wchar_t kPath[] = L"/opt/Corvane/Zerivivo/Setup.exe";

// A rule's record as the test writes and reads it; an empty `enabled` is a record without its
// Enabled value, which cannot be read.
struct Record {
  std::optional<std::wstring> application;
  uint64_t action = NET_FW_ACTION_ALLOW;
  uint64_t direction = NET_FW_RULE_DIR_IN;
  uint64_t protocol = NET_FW_IP_PROTOCOL_ANY;
  uint64_t profiles = NET_FW_PROFILE2_ALL;
  std::optional<bool> enabled = true;
  // The defaulted equality lets EXPECT_EQ compare whole records, including both optionals.
  bool operator==(const Record&) const = default;
};

// Prints a record in gtest failure messages; empty optionals print as (none), and enabled prints
// as 0 or 1 through std::to_string.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{app " << (r.application ? utils::WideToUtf8(*r.application) : "(none)") << ", action " << r.action
            << ", dir " << r.direction << ", proto " << r.protocol << ", profiles " << r.profiles << ", enabled "
            << (r.enabled ? std::to_string(*r.enabled) : "(none)") << "}";
}

// Builds a record's registry path from the rules key, a backslash and the UTF-8 name, so kRuleName
// gives the rules key followed by \Rovazivo Revizuzad.
std::string RulePath(const std::wstring& name) {
  return std::string(platform::desktop::kFirewallRulesKey) + "\\" + utils::WideToUtf8(name);
}

class FirewallTest : public testing::Test {
 protected:
  // Stores through the real rule store so the layout matches what AddFirewallAppRule reads; an
  // empty enabled is written as false, and then its Enabled value is deleted.
  void Write(const std::wstring& name, const Record& r) {
    platform::desktop::NewFirewallRule rule{name, r.application, r.action, r.direction, r.protocol, r.profiles,
                                            r.enabled.value_or(false)};
    ASSERT_TRUE(platform::desktop::FirewallRules::Open()->Add(rule));
    if (!r.enabled) {
      ASSERT_EQ(registry_.machine().DeleteValue(RulePath(name), "Enabled"), reg::Status::kOk);
    }
  }

  // Returns nullopt when the key cannot be opened and otherwise reads each value directly. A
  // missing number becomes 99 and a missing ApplicationName an empty application, so a lost value
  // shows as a mismatch rather than as a default.
  std::optional<Record> Read(const std::wstring& name) {
    if (registry_.machine().OpenKey(RulePath(name), false) != reg::Status::kOk) return std::nullopt;
    const std::wstring key = utils::Utf8ToWide(RulePath(name));
    const auto number = [&](const wchar_t* value) { return utils::RegReadQword(HKEY_LOCAL_MACHINE, key, value); };
    Record r;
    r.application = utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"ApplicationName", L"(absent)");
    if (r.application == L"(absent)") r.application.reset();
    r.action = number(L"Action").value_or(99);
    r.direction = number(L"Direction").value_or(99);
    r.protocol = number(L"Protocol").value_or(99);
    r.profiles = number(L"Profiles").value_or(99);
    // Enabled is set only when the value exists, so a record without it compares equal to a Record
    // whose enabled is empty.
    r.enabled.reset();
    if (const std::optional<uint64_t> enabled = number(L"Enabled")) r.enabled = *enabled != 0;
    return r;
  }

  testsupport::FakeRegistry registry_;
};

// One table row: the rule's record before the call, or none, and the record expected after
// AddFirewallAppRule.
struct AddCase {
  const char* label;
  std::optional<Record> before;
  Record after;
};

TEST_F(FirewallTest, AddCreatesOrRepairsTheRule) {
  // A newly created rule is the path with every other field at the Record defaults.
  const Record created{kPath};
  const Record custom{L"/opt/other/Setup.exe", NET_FW_ACTION_ALLOW, kOutbound, kTcp, kPrivateProfile, true};
  // The rows show that the other fields are kept even when they block outbound traffic, that a
  // path differing only in case is still rewritten, and that a record lacking Enabled is replaced
  // by a default rule.
  const AddCase cases[] = {
      {"absent: one inbound allow rule, all profiles, enabled", std::nullopt, created},
      {"other path: only the path changes", custom, {kPath, NET_FW_ACTION_ALLOW, kOutbound, kTcp, kPrivateProfile, true}},
      {"disabled, same path: only enabled", Record{kPath, kBlock, kOutbound, kTcp, kPrivateProfile, false},
       {kPath, kBlock, kOutbound, kTcp, kPrivateProfile, true}},
      {"path differs in case only: written", Record{L"/OPT/Corvane/Zerivivo/setup.exe", kBlock, kOutbound},
       {kPath, kBlock, kOutbound}},
      {"no program: written", Record{std::nullopt, kBlock, kOutbound, kTcp}, {kPath, kBlock, kOutbound, kTcp}},
      {"in order: unchanged", Record{kPath, kBlock, kOutbound, kTcp, kPrivateProfile, true},
       {kPath, kBlock, kOutbound, kTcp, kPrivateProfile, true}},
      {"unreadable (no Enabled value): replaced by a new rule",
       Record{L"/opt/other", kBlock, kOutbound, kTcp, kPrivateProfile, std::nullopt}, created},
  };
  // Wiping SYSTEM keeps one row's rules from leaking into the next.
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(utils::RegDeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM"));
    if (c.before) Write(kRuleName, *c.before);
    Write(L"Other rule", custom);

    utils::AddFirewallAppRule(kRuleName, kPath);
    EXPECT_EQ(Read(kRuleName), c.after);
    // The differently cased name shows the neighbouring rule is found and unchanged.
    EXPECT_EQ(Read(L"other RULE"), custom);
  }
}

// In the second pass the rule is already gone; removing an absent rule, named here in another
// case, must leave the neighbour as it was.
TEST_F(FirewallTest, RemoveDeletesOnlyThatRule) {
  const Record other{L"/opt/other"};
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "present" : "absent");
    if (present) Write(kRuleName, Record{kPath});
    Write(L"Other rule", other);

    utils::RemoveFirewallRule(L"ROVAZIVO revizuzad");
    EXPECT_EQ(Read(kRuleName), std::nullopt);
    EXPECT_EQ(Read(L"Other rule"), other);
  }
}

// With reads of the rules key denied, adding must give up without creating the record.
TEST_F(FirewallTest, NothingHappensWhenTheRulesCannotBeHad) {
  Write(L"Other rule", Record{L"/opt/other"});
  registry_.machine().DenyReads(platform::desktop::kFirewallRulesKey);
  utils::AddFirewallAppRule(kRuleName, kPath);
  EXPECT_EQ(registry_.machine().OpenKey(RulePath(kRuleName), false), reg::Status::kNotFound);
}

// An empty name, or one holding a backslash, would name the rules key itself or a nested key, so
// add and remove must both do nothing; the rules key must stay without children and no key "a" may
// appear.
TEST_F(FirewallTest, NamesThatCannotNameARecordAreRefused) {
  for (const wchar_t* name : {L"", L"a\\b"}) {
    utils::AddFirewallAppRule(name, kPath);
    utils::RemoveFirewallRule(name);
  }
  std::string child;
  EXPECT_EQ(registry_.machine().EnumSubkey(platform::desktop::kFirewallRulesKey, 0, child), reg::Status::kNotFound);
  EXPECT_EQ(registry_.machine().OpenKey(RulePath(L"a"), false), reg::Status::kNotFound);
}

}  // namespace
