// tools/segdl: its exit codes, and a download killed with SIGKILL that a second run completes
// from the index the first one left.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "platform/process/spawn.h"
#include "tests/segdl/test_data.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using platform::process::Child;
using segdltest::Md5Hex;
using segdltest::Pattern;
using testsupport::ReadFile;
using testsupport::Route;
using testsupport::TestHttpServer;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

class SegdlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("tool");
    target_ = (dir_ / "file.bin").string();
  }

  // Starts the tool with its standard output and error going to `output_`.
  Child Start(const std::vector<std::string>& args) {
    output_ = dir_ / ("output-" + std::to_string(++runs_) + ".txt");
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    platform::process::StartOptions options;
    options.stdout_fd = out;
    options.stderr_fd = out;
    const platform::process::StartResult started = platform::process::Start(ZV_SEGDL_TOOL_PATH, args, options);
    ::close(out);
    EXPECT_EQ(started.error, 0);
    return started.child;
  }

  fs::path dir_;
  std::string target_;
  fs::path output_;
  int runs_ = 0;
};

struct ExitCase {
  std::string name;
  std::vector<std::string> args;  // "URL" and "TARGET" stand for the test's own
  int expected;
  std::string printed;
};

TEST_F(SegdlToolTest, TheExitCodeIsTheResultCode) {
  TestHttpServer server;
  const std::string body = Pattern(100000);
  Route route;
  route.body = body;
  server.SetRoute("/file", route);
  const std::string md5 = Md5Hex(body);
  const std::vector<ExitCase> cases = {
      {"downloaded and checked", {"--threads", "4", "--hash", "md5:" + md5, "URL", "TARGET"}, 0, "result: SUCCESSED (0)\n"},
      {"in three slices", {"--threads", "3", "--slices", "3", "URL", "TARGET"}, 0, "result: SUCCESSED (0)\n"},
      {"wrong digest", {"--hash", "sha1:00", "URL", "TARGET"}, 29, "result: HASH_VERIFY_NOT_PASS (29)\n"},
      {"missing resource", {"MISSING", "TARGET"}, 31, "result: FETCH_FILE_INFO_FAILED (31)\n"},
      {"no target", {"URL"}, 64, ""},
      {"bad thread number", {"--threads", "0", "URL", "TARGET"}, 64, ""},
      {"bad slice number", {"--slices", "x", "URL", "TARGET"}, 64, ""},
      {"unknown digest", {"--hash", "md4:00", "URL", "TARGET"}, 64, ""},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "URL" ? server.Url("/file") : arg == "MISSING" ? server.Url("/missing") : arg == "TARGET" ? target_ : arg);
    }
    EXPECT_EQ(Start(args).Wait(), c.expected);
    if (!c.printed.empty()) {
      const std::string printed = ReadFile(output_);
      EXPECT_TRUE(printed.ends_with(c.printed)) << printed;
    }
  }
  EXPECT_EQ(ReadFile(target_), body);
  EXPECT_EQ(server.RangeRequests(), 5);  // one slice, three, then one again
}

// Waits for the index file to be (re)written: the downloader renames a finished index over it.
bool WaitForIndexWrite(int inotify_fd, const std::string& index_name) {
  alignas(inotify_event) char events[4096];
  pollfd watched{inotify_fd, POLLIN, 0};
  // Far more than the 10 s between index writes.
  while (::poll(&watched, 1, 60000) == 1) {
    const ssize_t got = ::read(inotify_fd, events, sizeof(events));
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && index_name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST_F(SegdlToolTest, AKilledDownloadResumesFromItsLastIndexWrite) {
  TestHttpServer server;
  const std::string body = Pattern(15 * kMiB + 1);  // two slices, of 10 MiB and 5 MiB

  Route route;
  route.body = body;
  server.SetRoute("/file", route);
  // Twenty seconds and more per slice: the first index write, after ten, falls in the middle.
  server.SetThrottle(256 * kKiB, 0);
  const int inotify_fd = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_fd, 0);
  ASSERT_GE(::inotify_add_watch(inotify_fd, dir_.c_str(), IN_MOVED_TO), 0);

  const Child first = Start({"--threads", "2", server.Url("/file"), target_});
  const bool index_written = WaitForIndexWrite(inotify_fd, "file.bin.segindex");
  ::close(inotify_fd);
  ASSERT_TRUE(first.Signal(SIGKILL));
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(index_written);
  const size_t first_requests = server.Recorded().size();
  const std::vector<int64_t> kept = segdltest::IndexCapacities(target_ + ".segindex");
  ASSERT_EQ(kept.size(), 2u);
  const int64_t kept_bytes = std::accumulate(kept.begin(), kept.end(), int64_t{0});
  EXPECT_GT(kept_bytes, 0);

  server.SetThrottle(0, 0);
  EXPECT_EQ(Start({"--threads", "2", "--hash", "md5:" + Md5Hex(body), server.Url("/file"), target_}).Wait(), 0);
  EXPECT_TRUE(ReadFile(target_) == body);
  // Only what the index did not record is asked for again, so at most what arrived after its
  // write is fetched twice.
  const auto recorded = server.Recorded();
  int64_t asked_again = 0;
  for (size_t i = first_requests; i < recorded.size(); ++i) {
    if (recorded[i].method != "GET") continue;
    long long first_byte = 0;
    long long last_byte = 0;
    ASSERT_EQ(std::sscanf(recorded[i].range.c_str(), "bytes=%lld-%lld", &first_byte, &last_byte), 2) << recorded[i].range;
    asked_again += last_byte - first_byte + 1;
  }
  EXPECT_EQ(asked_again, static_cast<int64_t>(body.size()) - kept_bytes);
  EXPECT_FALSE(fs::exists(target_ + ".temp"));
  EXPECT_FALSE(fs::exists(target_ + ".segindex"));
}

}  // namespace
