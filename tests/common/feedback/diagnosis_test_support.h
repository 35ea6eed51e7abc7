#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_environment.h"
#include "tests/support/fake_registry.h"

namespace diagnosis_test {

// Every diagnosis test: in-memory registry hives, the client's record for "Zerivivo", a UTF-8
// locale (the log's texts go through the locale's code set) and an environment of fixed facts:
// a CPU brand, OpenGL 4.6.0, an empty system root, no processes, a missing journal reader.
// Tests change `environment` and call Apply.
class DiagnosisTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs `environment` for the code under test.
  void Apply();

  // The processes of a name that the real process list shows, kept only when their pid is in
  // `pids` (other tests may run programs of the same names at the same time).
  static std::function<std::vector<int>(const wchar_t*)> OnlyPids(std::set<pid_t> pids);

  testsupport::FakeRegistry registry_;
  diagnosis::Environment environment;
};

// A copy of the recorder helper program under `path` (its folders made), executable.
void CopyRecorderTo(const std::filesystem::path& path);

// Names and contents of a 7z archive, read with the `7z` tool.
std::set<std::string> ArchiveNames(const std::filesystem::path& archive);
// Extracts the whole archive with the `7z` tool into `folder`; true on success.
bool ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace diagnosis_test
