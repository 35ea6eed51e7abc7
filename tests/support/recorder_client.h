#pragma once

#include <filesystem>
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
};

// Every run recorded in `file`, oldest first; none when the file does not exist. Throws on a
// line that is not a record.
std::vector<RecorderRun> ReadRecorderRuns(const std::filesystem::path& file);

}  // namespace testsupport
