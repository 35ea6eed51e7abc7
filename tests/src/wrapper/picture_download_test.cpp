// The one picture download: its bounds (time limit, stop flag, byte cap) on both stacks, and what
// it leaves at the target. Against the HTTPS loopback server with the test CA.
#include "src/wrapper/picture_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

class PictureDownloadEnvironment : public testing::Environment {
 public:
  // Sets ZERIVIVO_CA_FILE before the clients read their settings.
  void SetUp() override { testsupport::SharedTestCaFile(); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new PictureDownloadEnvironment);

const Route kStall{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}};
const Route kDropped{.close_before_headers = true};

// The folder's names apart from `target`'s: a failure or a success leaves no part file behind.
bool OnlyTarget(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path() != target) return false;
  }
  return true;
}

TEST(PictureDownload, TheTimeLimitCutsOffAStallOnEitherStack) {
  const struct {
    const char* name;
    bool winhttp_retry;
    std::vector<Route> answers;
    int64_t requests;
  } rows[] = {
      {"libcurl only", false, {kStall}, 1},
      {"the second stack's attempt", true, {kDropped, kStall}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHttpServer server(Scheme::kHttps);
    server.SetScript("/icon.png", row.answers);
    const fs::path target = testsupport::MakeTestDir("time_limit") / "icon.png";
    // Only the limit can end these calls: the low-speed rules take a minute.
    EXPECT_FALSE(wrapper::DownloadPicture(
        {.url = server.Url("/icon.png"), .target = target, .winhttp_retry = row.winhttp_retry,
         .time_limit = std::chrono::seconds(2)}));
    // A request cut off by the limit may still be unread by the server when the call returns.
    EXPECT_TRUE(server.WaitUntilSettled());
    EXPECT_EQ(server.Requests(), row.requests);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(OnlyTarget(target));
  }
}

TEST(PictureDownload, TheStopFlagEndsTheSecondStacksStallWithoutAnotherAttempt) {
  TestHttpServer server(Scheme::kHttps);
  server.SetScript("/p.png", {kDropped, kStall});
  const fs::path target = testsupport::MakeTestDir("stop") / "p.png";
  std::atomic<bool> stop{false};
  bool result = true;
  std::thread download([&] {
    result = wrapper::DownloadPicture(
        {.url = server.Url("/p.png"), .target = target, .winhttp_retry = true, .stop = &stop});
  });
  EXPECT_TRUE(server.WaitForRequests(2));
  stop = true;
  download.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(server.Requests(), 2) << "the second stack makes no further attempt once stopped";
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(OnlyTarget(target));
}

// Whatever stood at the target goes on a failure; a good picture replaces it.
TEST(PictureDownload, OnlyAGoodPictureIsLeftAtTheTarget) {
  const std::string png = testsupport::MakePng(64, 64);
  const struct {
    const char* name;
    Route answer;
    int64_t max_bytes;
    bool good;
  } rows[] = {
      {"good", Route{.body = png}, 8 << 20, true},
      {"over the caller's cap", Route{.body = png}, static_cast<int64_t>(png.size()) - 1, false},
      {"exactly the cap", Route{.body = png}, static_cast<int64_t>(png.size()), true},
      {"not a picture", Route{.body = "GIF89a"}, 8 << 20, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHttpServer server(Scheme::kHttps);
    server.SetRoute("/p.png", row.answer);
    const fs::path target = testsupport::WriteFile(testsupport::MakeTestDir("target") / "p.png", "an old picture");
    EXPECT_EQ(wrapper::DownloadPicture({.url = server.Url("/p.png"), .target = target, .max_bytes = row.max_bytes}),
              row.good);
    EXPECT_EQ(testsupport::ReadFile(target), row.good ? png : "");
    EXPECT_EQ(fs::exists(fs::symlink_status(target)), row.good);
    EXPECT_TRUE(OnlyTarget(target));
  }
}

}  // namespace
