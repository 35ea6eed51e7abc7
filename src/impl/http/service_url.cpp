/*
 * Builds each service's URL from its built-in bases, a configured service base read once per
 * process, and a test override that can be set at run time. ServiceUrl reads the test override
 * under a mutex; only when there is none does the configured base count. ChooseServiceBase then
 * picks the override, the test base or the production base.
 */
#include "src/impl/http/service_url.h"

#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/fs/settings.h"
#include "utils/client_paths.h"
#include "utils/logger.h"

namespace http {
namespace {

constexpr std::string_view kHttps = "https://";

bool StartsWithHttps(std::string_view text) {
  if (text.size() < kHttps.size()) return false;
  for (size_t i = 0; i < kHttps.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kHttps[i]) return false;
  }
  return true;
}

// Never destroyed: a detached thread may still ask for an address while the process exits.
struct Overrides {
  std::mutex mutex;
  std::optional<ServiceBases> testing;  // guarded by mutex
};

Overrides& TheOverrides() {
  static Overrides* const overrides = new Overrides;
  return *overrides;
}

// ZERIVIVO_SERVICE_BASE, checked once per process.
const std::optional<std::string>& EnvironmentBase() {
  // The settings are parsed on the first call only, so a refused value is logged once and then
  // cached as no base.
  static const std::optional<std::string>* const base =
      new std::optional<std::string>(ParseServiceBase(platform::fs::CurrentSettings().service_base));
  return *base;
}

}  // namespace

ServiceBases BuiltInServiceBases(Service service) {
  switch (service) {
    case Service::kClientUpdate:
      return {"https://update.zerivivo.invalid", "https://update-test.zerivivo.invalid"};
    case Service::kDownloaderPolicy:
      return {"https://policy.zerivivo.invalid", "https://policy-test.zerivivo.invalid"};
    case Service::kAppDetail:
      // An empty test base makes api_debug_mode fall back to production for this service.
      return {"https://appstore.zerivivo.invalid", ""};
    case Service::kGateway:
      return {"https://gateway.zerivivo.invalid", "https://gateway-test.zerivivo.invalid"};
  }
  // Reached only for a value outside the enumerators. Both bases are then empty, so without an
  // override the URL is the bare path.
  return {};
}

std::optional<std::string> ParseServiceBase(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string base = *value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!StartsWithHttps(base) || base.size() == kHttps.size()) {
    Log("ZERIVIVO_SERVICE_BASE is not an https address, ignored: {}", *value);
    return std::nullopt;
  }
  return base;
}

std::string ChooseServiceBase(const ServiceBases& bases, bool api_debug_mode,
                              const std::optional<std::string>& override_base) {
  // The override wins even when the debug switch is on.
  if (override_base) return *override_base;
  return api_debug_mode && !bases.test.empty() ? bases.test : bases.production;
}

std::string ServiceUrl(Service service, const std::string& path) {
  ServiceBases bases = BuiltInServiceBases(service);
  std::optional<std::string> override_base;
  std::optional<ServiceBases> testing;
  {
    std::lock_guard lock(TheOverrides().mutex);
    testing = TheOverrides().testing;
  }
  if (testing) {
    // A service without a test base keeps none under a test override, so kAppDetail still uses the
    // override's production base in debug mode.
    bases = {testing->production, bases.test.empty() ? std::string() : testing->test};
  } else {
    // The configured base is ignored while a test override is set.
    override_base = EnvironmentBase();
  }
  return ChooseServiceBase(bases, ClientPaths::Instance().IsApiDebugMode(), override_base) + path;
}

void SetServiceBasesForTesting(std::optional<ServiceBases> bases) {
  std::lock_guard lock(TheOverrides().mutex);
  TheOverrides().testing = std::move(bases);
}

}  // namespace http
