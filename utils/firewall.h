#pragma once

#include <string_view>

// The installer's firewall rule: present while it runs. Linux has no per-program firewall rule,
// so the rule is only recorded (platform/desktop/firewall_record.h). Neither operation logs,
// throws or reports a failure: a rule that could not be added simply does not exist.
namespace utils {

// Makes sure that an enabled rule of that name exists for the program at `app_path`: an existing
// rule is repaired in place (program and enabled flag; everything else stays), and one that
// cannot be repaired is replaced by a new inbound allow rule for all profiles.
void AddFirewallAppRule(std::wstring_view rule_name, std::wstring_view app_path);

// Removes the rule of that name when there is one.
void RemoveFirewallRule(std::wstring_view rule_name);

}  // namespace utils
