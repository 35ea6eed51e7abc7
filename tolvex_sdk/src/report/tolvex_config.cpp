#include "tolvex_sdk/src/report/tolvex_config.h"

namespace Tolvex {
namespace {

// Never destroyed, like the rest of the SDK's process-wide state: a report made on a thread that
// outlives main still reads it.
TolvexConfig& Copy() {
  static auto* const config = new TolvexConfig;
  return *config;
}

}  // namespace

const TolvexConfig& SdkConfig() { return Copy(); }

void SetSdkConfig(const TolvexConfig& config) { Copy() = config; }

}  // namespace Tolvex
