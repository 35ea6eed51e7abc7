#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/process/spawn.h"

namespace testsupport {

// One zvservices process (tools/zvservices) with its state folder, ready to serve once built:
// the constructor waits for its ready line and reads its env file. Ended with SIGTERM when
// destroyed. Failures to start are test failures.
class ZvServicesProcess {
 public:
  // `args` after "--state-dir <state>".
  ZvServicesProcess(const std::filesystem::path& state, const std::vector<std::string>& args);
  ~ZvServicesProcess();
  ZvServicesProcess(const ZvServicesProcess&) = delete;
  ZvServicesProcess& operator=(const ZvServicesProcess&) = delete;

  // The env file's variables (ZERIVIVO_SERVICE_BASE, ZERIVIVO_CA_FILE, ...).
  const std::map<std::string, std::string>& env() const { return env_; }
  std::string Base() const { return env_.at("ZERIVIVO_SERVICE_BASE"); }
  const std::filesystem::path& state() const { return state_; }
  const platform::process::Child& child() const { return child_; }

 private:
  std::filesystem::path state_;
  platform::process::Child child_;
  std::map<std::string, std::string> env_;
};

}  // namespace testsupport
