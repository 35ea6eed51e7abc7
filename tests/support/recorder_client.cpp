#include "tests/support/recorder_client.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace testsupport {

std::filesystem::path RecorderProgram() { return ZV_RECORDER_PATH; }

std::vector<RecorderRun> ReadRecorderRuns(const std::filesystem::path& file) {
  std::vector<RecorderRun> runs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json record = nlohmann::json::parse(line);
    runs.push_back({record.at("argv").get<std::vector<std::string>>(),
                    record.at("cwd").get<std::string>()});
  }
  return runs;
}

}  // namespace testsupport
