#pragma once

#include <optional>
#include <string>

namespace http {

// The maker's services the installer addresses.
enum class Service {
  kClientUpdate,
  kDownloaderPolicy,
  kAppDetail,  // one address for test and production
  kGateway,    // feedback group and diagnosis upload
};

// A service's base addresses: scheme and host, no trailing "/". An empty test base means the
// service has none.
struct ServiceBases {
  std::string production;
  std::string test;
};

// The URL of `path` (beginning with "/") at `service`: ZERIVIVO_SERVICE_BASE when set and
// valid, else the test base when the client key's "api_debug_mode" is 1 (per-user or
// machine-wide) and the service has one, else the production base. Needs ClientPaths::Init.
std::string ServiceUrl(Service service, const std::string& path);

// The built-in bases of `service`, all under the reserved .invalid domain.
ServiceBases BuiltInServiceBases(Service service);

// The base a ZERIVIVO_SERVICE_BASE value names: an https URL with its trailing "/" dropped.
// Anything else is refused with one log line and gives no base (the built-in ones stay).
std::optional<std::string> ParseServiceBase(const std::optional<std::string>& value);

// The choice ServiceUrl makes, given the override and the debug switch.
std::string ChooseServiceBase(const ServiceBases& bases, bool api_debug_mode,
                              const std::optional<std::string>& override_base);

// Replaces every service's bases until called with no value (tests point the services at
// loopback servers). A service without a test base keeps none. Wins over ZERIVIVO_SERVICE_BASE,
// which is read once per process. Safe to call from any thread.
void SetServiceBasesForTesting(std::optional<ServiceBases> bases);

}  // namespace http
