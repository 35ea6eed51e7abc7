/*
 * Keeps a named allow rule for a program in the platform's firewall record. Each call opens the
 * record and looks the rule up by name; an existing rule is repaired, or deleted and recreated
 * when repair fails.
 */
#include "utils/firewall.h"

#include <optional>
#include <string>

#include "platform/desktop/firewall_record.h"

namespace utils {
namespace {

using platform::desktop::FirewallRule;
using platform::desktop::FirewallRules;

std::optional<FirewallRules> GetFirewallRules() { return FirewallRules::Open(); }

std::optional<FirewallRule> FindFirewallRule(const FirewallRules& rules, std::wstring_view name) {
  return rules.Item(name);
}

// Points the rule at the program (an exact comparison: a difference in case is a difference)
// and enables it. True when every read and write succeeded.
bool RepairFirewallRule(FirewallRule& rule, std::wstring_view app_path) {
  std::optional<std::wstring> application;
  if (!rule.GetApplicationName(application)) return false;
  // An unset program name counts as different and is overwritten; an identical one is left alone.
  if ((!application || *application != app_path) && !rule.SetApplicationName(app_path)) return false;
  bool enabled = false;
  if (!rule.GetEnabled(enabled)) return false;
  // SetEnabled runs only when the rule is disabled; any failed read or write makes the caller
  // replace the rule.
  return enabled || rule.SetEnabled(true);
}

void CreateFirewallRule(FirewallRules& rules, std::wstring_view name, std::wstring_view app_path) {
  platform::desktop::NewFirewallRule rule;
  rule.name = name;
  rule.application_name = std::wstring(app_path);
  rule.action = platform::desktop::NET_FW_ACTION_ALLOW;
  rule.profiles = platform::desktop::NET_FW_PROFILE2_ALL;
  rule.enabled = true;
  rules.Add(rule);
}

void DeleteFirewallRule(FirewallRules& rules, std::wstring_view name) { rules.Remove(name); }

}  // namespace

void AddFirewallAppRule(std::wstring_view rule_name, std::wstring_view app_path) {
  std::optional<FirewallRules> rules = GetFirewallRules();
  // When the record cannot be opened, nothing happens and nothing is reported.
  if (!rules) return;
  if (std::optional<FirewallRule> rule = FindFirewallRule(*rules, rule_name)) {
    if (RepairFirewallRule(*rule, app_path)) return;
    // A rule that failed repair is removed before a fresh one with the same name is added.
    DeleteFirewallRule(*rules, rule_name);
  }
  CreateFirewallRule(*rules, rule_name, app_path);
}

void RemoveFirewallRule(std::wstring_view rule_name) {
  std::optional<FirewallRules> rules = GetFirewallRules();
  if (!rules) return;
  // Removes only a rule found by that name.
  if (FindFirewallRule(*rules, rule_name)) DeleteFirewallRule(*rules, rule_name);
}

}  // namespace utils
