#include "tolvex_sdk/src/report/tolvex_config.h"

namespace Tolvex {
namespace {

TolvexConfig& Copy() {
  static TolvexConfig config;
  return config;
}

}  // namespace

const TolvexConfig& SdkConfig() { return Copy(); }

void SetSdkConfig(const TolvexConfig& config) { Copy() = config; }

}  // namespace Tolvex
