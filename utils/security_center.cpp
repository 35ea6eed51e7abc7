/*
 * Supplies the SecurityCenter in use: a built-in source that lists nothing yet reports success,
 * unless a test has installed a replacement.
 */
#include "utils/security_center.h"

#include <mutex>

namespace utils {
namespace {

class SystemSecurityCenter : public SecurityCenter {
 public:
  bool ListAntivirusProducts(std::vector<std::wstring>& /*display_names*/) override { return true; }
};

std::mutex g_mutex;
std::shared_ptr<SecurityCenter> g_replacement;  // guarded by g_mutex

}  // namespace

std::shared_ptr<SecurityCenter> CurrentSecurityCenter() {
  // Created once and shared; a caller that still holds a returned pointer keeps its source alive
  // after a replacement is set.
  static const auto system_source = std::make_shared<SystemSecurityCenter>();
  std::lock_guard lock(g_mutex);
  if (g_replacement != nullptr) return g_replacement;
  return system_source;
}

void SetSecurityCenterForTesting(std::shared_ptr<SecurityCenter> source) {
  std::lock_guard lock(g_mutex);
  g_replacement = std::move(source);
}

}  // namespace utils
