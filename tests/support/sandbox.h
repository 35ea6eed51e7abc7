#pragma once

#include <filesystem>

namespace testsupport {

// The test process's sandbox: a fresh folder under the system temporary folder that serves as
// ZERIVIVO_ROOT, with HOME at <sandbox>/home. Set up before any test runs, removed afterwards.
// Child processes started by tests inherit the same environment and so the same sandbox.
const std::filesystem::path& SandboxDir();

// Makes a fresh, empty folder inside the sandbox for one test.
std::filesystem::path MakeTestDir(const std::string& name);

}  // namespace testsupport
