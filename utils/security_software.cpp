/*
 * Computes and caches the security-software class. UpdateSecuritySoftwareType matches each listed
 * antivirus display name against a weighted table and stores the sum as a machine-wide REG_QWORD.
 * GetSecuritySoftwareType reads that value back and caches it in g_cached_type. Only processes
 * whose executable name contains "DuroviraZuraz" start the update, once per process, on a detached
 * thread.
 */
#include "utils/security_software.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "utils/client_paths.h"
#include "utils/processes.h"
#include "utils/registry.h"
#include "utils/security_center.h"
#include "utils/text.h"

namespace utils {
namespace {

constexpr wchar_t kValueName[] = L"SecuritySoftwareType";

struct SecurityProduct {
  const wchar_t* name;
  int weight;
};

// Tried in this order: the first row whose name occurs in a product's display name (case
// matters) decides for that product.
constexpr std::array<SecurityProduct, 5> SecuritySoftwareTable = {{
    {L"瑞星", 1000},
    {L"金山", 100},
    {L"Sorvik", 1},  // the maker's own security product
    {L"360", 10},
    {L"火绒", 10000},
}};

std::atomic<int> g_cached_type{-1};  // -1 until a stored class has been read
std::once_flag g_update_started;

std::wstring ClientKey() { return ClientPaths::Instance().GetRegistryKey(0); }

}  // namespace

int GetSecuritySoftwareType() {
  const int cached = g_cached_type.load();
  if (cached != -1) return cached;

  if (ContainsNoCase(GetExeFileName(), L"DuroviraZuraz")) {
    std::call_once(g_update_started, [] { std::thread(UpdateSecuritySoftwareType).detach(); });
  }
  const std::optional<uint64_t> stored = RegReadQword(HKEY_LOCAL_MACHINE, ClientKey(), kValueName);
  // Nothing is cached while no value exists, so a later call can still pick up what the update
  // thread stores.
  if (!stored) return 0;
  // Only the low 32 bits of the stored value are kept.
  const int type = static_cast<int>(static_cast<uint32_t>(*stored));
  g_cached_type.store(type);
  return type;
}

void UpdateSecuritySoftwareType() {
  std::vector<std::wstring> products;
  if (!QueryAntivirusProducts(products)) return;

  int type = 0;
  std::set<int> counted;
  for (const std::wstring& product : products) {
    for (const SecurityProduct& row : SecuritySoftwareTable) {
      if (product.find(row.name) == std::wstring::npos) continue;
      // The weights are distinct powers of ten, so the sum holds one digit per row. For example,
      // products matching the rows of weight 1000 and 1 give 1001. A second product matching
      // weight 1000 adds nothing, because counted already holds 1000.
      if (counted.insert(row.weight).second) type += row.weight;
      break;
    }
  }
  RegWriteQword(HKEY_LOCAL_MACHINE, ClientKey(), kValueName, static_cast<uint64_t>(type));
}

bool QueryAntivirusProducts(std::vector<std::wstring>& display_names) {
  return CurrentSecurityCenter()->ListAntivirusProducts(display_names);
}

}  // namespace utils
