// Reads the install configuration the way the installer does at start-up (its own executable,
// then its own command line) and writes what GlobalConfig::Instance holds as JSON to the file
// named by ZV_PROBE_OUT.
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "src/global_config/global_config.h"

int main() {
  const char* out_path = std::getenv("ZV_PROBE_OUT");
  if (out_path == nullptr) return 2;
  GlobalConfig& config = GlobalConfig::Instance();
  config.InitInstallConfig();
  config.ParseCmd();

  nlohmann::json out;
  out["config"] = static_cast<const InstallConfig&>(config);
  out["install_source"] = config.install_source;
  out["from_source"] = config.from_source;
  out["rest"] = config.parser.rest();
  // Texts are kept byte for byte and need not be UTF-8: invalid sequences are written as U+FFFD,
  // as the installer's own JSON writers do.
  std::ofstream(out_path) << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
