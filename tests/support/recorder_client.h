#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The test side of the zv_recorder helper program (tests/support/recorder.cpp).
namespace testsupport {

// The built zv_recorder program.
std::filesystem::path RecorderProgram();

// One run of the recorder as it wrote it to its ZV_RECORDER_OUT file.
struct RecorderRun {
  std::vector<std::string> argv;  // argv[0] included
  std::string cwd;
  // The identity it ran as and four variables of its environment (empty when unset).
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups as getgroups gives them
  std::optional<std::string> home;
  std::optional<std::string> display;
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> mail;
};

// Every run recorded in `file`, oldest first; none when the file does not exist. Throws on a
// line that is not a record.
std::vector<RecorderRun> ReadRecorderRuns(const std::filesystem::path& file);

}  // namespace testsupport
