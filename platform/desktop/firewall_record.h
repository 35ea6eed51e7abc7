#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/registry/registry.h"

// The Windows firewall's rule collection, as this system keeps it. Linux has no per-program
// firewall rule, so a rule is only a record in the machine hive of the registry stand-in and
// nothing is opened in a real firewall: one key per rule under kFirewallRulesKey, named after the
// rule, with the rule's properties as values ("ApplicationName" REG_SZ; "Action", "Direction",
// "Protocol", "Profiles" and "Enabled" REG_QWORD).
namespace platform::desktop {

inline constexpr std::string_view kFirewallRulesKey =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

// Property values, numbered as the Windows firewall numbers them.
inline constexpr uint64_t NET_FW_ACTION_ALLOW = 1;
inline constexpr uint64_t NET_FW_RULE_DIR_IN = 1;
inline constexpr uint64_t NET_FW_IP_PROTOCOL_ANY = 256;
inline constexpr uint64_t NET_FW_PROFILE2_ALL = 0x7FFFFFFF;

// A rule that is not yet in the collection. Whatever its creator leaves alone keeps the default
// of a new Windows firewall rule: inbound, any protocol (and so any port and address), allow,
// all profiles, disabled.
struct NewFirewallRule {
  std::wstring name;
  std::optional<std::wstring> application_name;
  uint64_t action = NET_FW_ACTION_ALLOW;
  uint64_t direction = NET_FW_RULE_DIR_IN;
  uint64_t protocol = NET_FW_IP_PROTOCOL_ANY;
  uint64_t profiles = NET_FW_PROFILE2_ALL;
  bool enabled = false;
};

// A rule of the collection. Every read and write goes to its record at once; false means the
// store refused or failed (a record whose value has the wrong type cannot be read).
class FirewallRule {
 public:
  // Empty when the rule names no program.
  bool GetApplicationName(std::optional<std::wstring>& name) const;
  bool SetApplicationName(std::wstring_view name);
  bool GetEnabled(bool& enabled) const;
  bool SetEnabled(bool enabled);

 private:
  friend class FirewallRules;
  explicit FirewallRule(std::string path) : path_(std::move(path)) {}

  std::string path_;  // the rule's key in the machine hive
};

class FirewallRules {
 public:
  // The rule collection; empty when the store of rules does not answer (it cannot be read), as
  // the collection of a firewall service that is not running cannot be had.
  static std::optional<FirewallRules> Open();

  // The rule of that name (names compare without regard to case); empty when there is none or it
  // cannot be read. A name that cannot name a record (empty, or with "\" or NUL) finds nothing.
  std::optional<FirewallRule> Item(std::wstring_view name) const;
  // Records the rule, over an earlier record of the same name. False when not every property
  // could be written or the name cannot name a record.
  bool Add(const NewFirewallRule& rule);
  // Deletes the rule's record. False when it cannot be deleted or the name cannot name a record.
  bool Remove(std::wstring_view name);

 private:
  FirewallRules() = default;
};

}  // namespace platform::desktop
