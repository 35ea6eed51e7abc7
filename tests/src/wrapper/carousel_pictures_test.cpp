// The carousel pictures: downloaded by the install window's own thread into the carousel folder,
// each kept only when it decodes, and read by the carousel's pages. Against the HTTPS loopback
// server with the test CA; the pictures are made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dui/picture.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/carousel_images.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

constexpr int64_t kCap = 8 << 20;

class CarouselPictures : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    config_.channel_id = 7;
    config_.app_id = std::string("com.example.game");
  }
  void TearDown() override {
    config_.carousel_images.clear();
    config_.channel_id = 2000;
    WindowTest::TearDown();
  }

  void List(const std::vector<std::string>& urls) {
    config_.carousel_images.clear();
    for (const std::string& url : urls) config_.carousel_images.push_back(CarouselImage{false, url, {}});
  }

  // Downloads the listed pictures as the window's thread does.
  static void Download() {
    const std::atomic<bool> stop{false};
    DownloadCarouselImages(stop);
  }

  static fs::path Folder(const std::string& key) { return ClientPaths::GetTempDir(2) / ("7_" + key); }

  // The names in `folder`, sorted.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  GlobalConfig& config_ = GlobalConfig::Instance();
  const std::string png_ = testsupport::MakePng(40, 30);
  const std::string jpeg_ = testsupport::MakeJpeg(36, 24);
};

TEST_F(CarouselPictures, TwoPicturesFillTheFirstTwoPagesInTheFolderOfChannelAndAppId) {
  const struct {
    std::string app_id;
    std::string key;
  } rows[] = {
      {"com.example.game", "com.example.game"},
      {"", "Zerivivo"},
      {"..", "Zerivivo"},
      {"a/b", "Zerivivo"},
      {std::string(200, 'x'), "Zerivivo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.app_id);
    config_.app_id = row.app_id;
    TestHttpServer server(Scheme::kHttps);
    server.SetRoute("/a.png", Route{.body = png_});
    server.SetRoute("/b.png", Route{.body = jpeg_});
    List({server.Url("/a.png"), server.Url("/b.png")});
    Download();

    const fs::path folder = Folder(row.key);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"carousel_0.png", "carousel_1.png"}));
    EXPECT_EQ(CarouselPagePicture(0), (folder / "carousel_0.png").string());
    EXPECT_EQ(CarouselPagePicture(1), (folder / "carousel_1.png").string());
    EXPECT_EQ(CarouselPagePicture(2), "img/carousel_2.png");
    EXPECT_EQ(CarouselPagePicture(3), "img/carousel_3.png");
    EXPECT_EQ(testsupport::ReadFile(folder / "carousel_1.png"), jpeg_) << "a JPEG keeps its bytes under the .png name";
    EXPECT_EQ(server.Requests(), 2);
    fs::remove_all(folder);
  }
}

// One picture's fate by its answers, the second stack's attempt included.
TEST_F(CarouselPictures, APictureCountsOnlyWhenItDecodes) {
  const struct {
    const char* name;
    std::vector<Route> answers;
    bool downloaded;
    int64_t requests;
  } rows[] = {
      {"PNG", {Route{.body = png_}}, true, 1},
      {"JPEG", {Route{.body = jpeg_}}, true, 1},
      {"first request dropped, the second stack gets it", {Route{.close_before_headers = true}, Route{.body = png_}}, true, 2},
      {"404 to both stacks", {Route{.body = "not here", .status = 404}}, false, 2},
      {"302: a success by the download rule, but no picture", {Route{.status = 302, .location = "/elsewhere.png"}}, false, 1},
      {"HTML page with 200", {Route{.body = "<html><body>offline</body></html>"}}, false, 1},
      {"truncated PNG", {Route{.body = png_.substr(0, png_.size() / 2)}}, false, 1},
      {"100000 x 100000 PNG header", {Route{.body = testsupport::PngHeader(100000, 100000)}}, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHttpServer server(Scheme::kHttps);
    server.SetScript("/p.png", row.answers);
    List({server.Url("/p.png")});
    Download();

    const fs::path picture = Folder("com.example.game") / "carousel_0.png";
    EXPECT_EQ(config_.carousel_images[0].local_path, picture);
    EXPECT_EQ(config_.carousel_images[0].downloaded, row.downloaded);
    EXPECT_EQ(server.Requests(), row.requests);
    if (row.downloaded) {
      EXPECT_EQ(Names(picture.parent_path()), std::vector<std::string>{"carousel_0.png"});
      EXPECT_EQ(dui::LoadPictureFile(picture).error, dui::PictureError::kNone);
      EXPECT_EQ(CarouselPagePicture(0), picture.string());
    } else {
      EXPECT_TRUE(Names(picture.parent_path()).empty()) << "a failure leaves no file";
      EXPECT_EQ(CarouselPagePicture(0), "img/carousel_0.png");
    }
  }
}

// A body beyond 8 MiB ends each transfer early, whether its length is declared or it comes in
// chunks: both stacks together move far less than one whole body.
TEST_F(CarouselPictures, ABodyOverTheCapEndsTheTransferEarly) {
  std::string body = png_;
  body.resize(8 * kCap, '\0');
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    TestHttpServer server(Scheme::kHttps);
    server.SetRoute("/big.png", Route{.body = body, .chunked = chunked});
    List({server.Url("/big.png")});
    Download();
    EXPECT_FALSE(config_.carousel_images[0].downloaded);
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_LT(server.BytesSent(), static_cast<int64_t>(body.size()) / 2);
    EXPECT_TRUE(Names(Folder("com.example.game")).empty());
  }
}

TEST_F(CarouselPictures, AnHttpUrlGetsNoRequest) {
  TestHttpServer server(Scheme::kHttp);
  server.SetRoute("/p.png", Route{.body = png_});
  List({server.Url("/p.png")});
  Download();
  EXPECT_FALSE(config_.carousel_images[0].downloaded);
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_TRUE(Names(Folder("com.example.game")).empty());
}

// What an earlier run left goes; a link planted at a picture's name is replaced, and the file it
// pointed at is left as it was.
TEST_F(CarouselPictures, AnOldFolderAndALinkAtThePicturesNameAreReplaced) {
  const fs::path folder = Folder("com.example.game");
  fs::create_directories(folder / "old_dir");
  testsupport::WriteFile(folder / "old.png", "old");
  const fs::path victim = testsupport::WriteFile(testsupport::MakeTestDir("carousel_victim") / "victim", "keep me");
  fs::create_symlink(victim, folder / "carousel_0.png");

  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/p.png", Route{.body = png_});
  List({server.Url("/p.png")});
  Download();

  EXPECT_TRUE(config_.carousel_images[0].downloaded);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"carousel_0.png"});
  EXPECT_FALSE(fs::is_symlink(folder / "carousel_0.png"));
  EXPECT_EQ(testsupport::ReadFile(folder / "carousel_0.png"), png_);
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
}

// The window owns the download's thread: going away during a transfer that never ends stops the
// transfer and waits for the thread, which then leaves every entry alone.
TEST_F(CarouselPictures, TheWindowGoingDuringAStallThatNeverEndsReturns) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/stall.png", Route{.faults = {testsupport::Fault{.kind = testsupport::Fault::Kind::kStall,
                                                                     .after_bytes = -1}}});
  server.SetRoute("/p.png", Route{.body = png_});
  List({server.Url("/stall.png"), server.Url("/p.png")});
  auto window = std::make_shared<InstallWindow>();
  ASSERT_TRUE(server.WaitForRequests(1, kBound));
  // The feedback request is under way too; its thread ends once it sees the window gone.
  ASSERT_TRUE(gateway_.WaitForRequests(1, kBound));
  window.reset();
  EXPECT_EQ(server.Requests(), 1) << "no further transfer starts";
  EXPECT_FALSE(config_.carousel_images[0].downloaded);
  EXPECT_FALSE(config_.carousel_images[1].downloaded);
}

}  // namespace
}  // namespace windowtest
