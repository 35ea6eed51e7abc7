/*
 * Reads back the lines zv_recorder appends, one JSON object per run, into RecorderRun values in
 * file order. RecorderProgram returns the path the build supplies as ZV_RECORDER_PATH.
 */
#include "tests/support/recorder_client.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace testsupport {

std::filesystem::path RecorderProgram() { return ZV_RECORDER_PATH; }

std::vector<RecorderRun> ReadRecorderRuns(const std::filesystem::path& file) {
  std::vector<RecorderRun> runs;
  std::ifstream in(file);
  std::string line;
  // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
  // is empty.
  while (std::getline(in, line)) {
    // parse and the at/get calls below throw on a line that is not JSON or lacks a field, so one
    // bad line ends the whole read.
    const nlohmann::json record = nlohmann::json::parse(line);
    const auto variable = [&](const char* key) -> std::optional<std::string> {
      const nlohmann::json& value = record.at(key);
      if (value.is_null()) return std::nullopt;
      return value.get<std::string>();
    };
    runs.push_back({record.at("argv").get<std::vector<std::string>>(), record.at("cwd").get<std::string>(),
                    record.at("uid").get<uint32_t>(), record.at("gid").get<uint32_t>(),
                    record.at("groups").get<std::vector<uint32_t>>(), variable("home"), variable("display"),
                    variable("xdg_runtime_dir"), variable("mail")});
  }
  return runs;
}

}  // namespace testsupport
