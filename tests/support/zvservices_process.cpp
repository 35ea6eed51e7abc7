/*
 * Starts the services program on a state folder with its stdout on a pipe, blocks until it prints
 * its ready line, then loads the env file that line names into a key-to-value map; the destructor
 * ends the process with SIGTERM. Start problems are reported as gtest failures rather than
 * exceptions, so the test goes on with whatever env could be read.
 */
#include "tests/support/zvservices_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

ZvServicesProcess::ZvServicesProcess(const fs::path& state, const std::vector<std::string>& args) : state_(state) {
  std::vector<std::string> all = {"--state-dir", state.string()};
  all.insert(all.end(), args.begin(), args.end());
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  platform::process::StartOptions start;
  start.stdout_fd = pipe_fds[1];
  platform::process::StartResult started = platform::process::Start(ZVSERVICES_PATH, all, start);
  ::close(pipe_fds[1]);
  child_ = started.child;
  EXPECT_EQ(started.error, 0);
  // The ready line comes after everything is written; the pipe ends early when it fails.
  std::string out;
  // The write end was closed above, so if the child exits without a newline, read returns 0 and
  // the loop stops with a partial line that fails the check below.
  char c = 0;
  while (out.find('\n') == std::string::npos && ::read(pipe_fds[0], &c, 1) == 1) out.push_back(c);
  ::close(pipe_fds[0]);
  EXPECT_EQ(out, "ready " + (fs::canonical(state) / "services.env").string() + "\n");
  std::ifstream env(state / "services.env");
  for (std::string line; std::getline(env, line);) {
    const size_t equals = line.find('=');
    // Lines without '=' are skipped, a repeated key keeps its last value, and only the first '='
    // splits, so "A=b=c" maps A to "b=c".
    if (equals != std::string::npos) env_[line.substr(0, equals)] = line.substr(equals + 1);
  }
}

ZvServicesProcess::~ZvServicesProcess() {
  // Only a started child that accepted the signal is waited for, and for at most a minute.
  if (child_.valid() && child_.Signal(SIGTERM)) child_.WaitFor(std::chrono::minutes(1));
}

}  // namespace testsupport
