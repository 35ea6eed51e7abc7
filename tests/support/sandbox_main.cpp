// main() of every test executable: runs the tests inside a private sandbox so that no test
// touches the real /opt, /var, the user's home or another test process's files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>

#include "platform/named/stale_objects.h"
#include "reporting/report_setup.h"
#include "reporting/report_threads.h"
#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
  // As in the installer: a peer that closed its connection costs a write an EPIPE, never the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);

  // Helper processes started by a test inherit ZERIVIVO_ROOT and share its sandbox; the
  // process that made the sandbox removes it.
  const bool owns_sandbox = getenv("ZV_TEST_SANDBOX_CHILD") == nullptr;
  if (owns_sandbox) {
    const std::filesystem::path& dir = testsupport::SandboxDir();
    std::filesystem::create_directories(dir / "home");
    setenv("ZERIVIVO_ROOT", dir.c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("TMPDIR");
    unsetenv("SUDO_UID");
    unsetenv("PKEXEC_UID");
  }

  int result = RUN_ALL_TESTS();
  // Code under test reports events on the reporting facade's threads, as the installer does; like
  // the installer's shut-down, wait for them before the process's static objects and the
  // sandbox go away under them.
  reporting::ReportThreads::Instance().StopAndWait(kReportThreadsWaitBound);
  if (owns_sandbox) {
    // Named objects of the sandbox's root that killed helpers left; what this process still
    // holds goes at its exit.
    platform::named::SweepStaleObjects();
    std::error_code ec;
    std::filesystem::remove_all(testsupport::SandboxDir(), ec);
  }
  return result;
}
