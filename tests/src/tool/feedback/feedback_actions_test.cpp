// The feedback actions on their own: the page each opens through a recorder named xdg-open, the
// text it copies to the clipboard of the test's own X server, the diagnosis upload it starts
// against the loopback gateway, the forum page's values at their edges, and the addresses that
// are never opened.
#include "src/tool/feedback/feedback_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/global_config/global_config.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "src/tool/feedback/feedback_site.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/tool/feedback/feedback_action_fixture.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/xvfb.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/clipboard.h"
#include "utils/registry.h"

namespace fs = std::filesystem;

namespace actiontest {
namespace {

// Its query holds '&' and an escaped '%41'. The runs are compared to this exact text, so the link
// must reach xdg-open neither decoded nor re-encoded.
constexpr char kGroupLink[] = "https://group.zerivivo.invalid/join/161803398?from=install&tag=%41";

std::string Paste() {
  // Reads the clipboard through xclip on the current DISPLAY. A nonzero exit fails the test, but
  // the output is still returned.
  const desktoptest::RunResult pasted = desktoptest::RunForOutput({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(pasted.status, 0);
  return pasted.output;
}

// What the clipboard holds once it holds `expected`, or after the bound: xclip takes the
// clipboard from a background process, possibly after the copy has returned.
std::string PasteOnceItHolds(const std::string& expected) {
  // Polls every 20 ms and returns the last reading, so a mismatch shows what the clipboard
  // actually held.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string pasted = Paste();
  while (pasted != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pasted = Paste();
  }
  return pasted;
}

// "zerivivo/diagnosis/YYYY/MM/DD/<device id>/<tick>.7z"
bool IsRemotePath(const std::string& path) {
  // The device id goes into the pattern as it stands, and regex_match requires the whole path to
  // match.
  return std::regex_match(path, std::regex("zerivivo/diagnosis/\\d{4}/\\d{2}/\\d{2}/" + TolvexClient::TolvexDeviceId() +
                                           "/\\d+\\.7z"));
}

// With an X server of the test's own, whose clipboard holds "kept" at the start.
class FeedbackActionClipboard : public FeedbackActionTest {
 protected:
  void SetUp() override {
    FeedbackActionTest::SetUp();
    // Set after the base SetUp has unset DISPLAY, so this value overrides it. Because it is
    // destroyed first, the base's saved value is restored last.
    shown_display_.emplace("DISPLAY", xvfb_.display_name());
    // Seeding "kept" lets tests tell "nothing copied" apart from an empty clipboard. The ASSERT
    // stops the test if the server never takes the text.
    utils::CopyTextToClipboard("kept");
    ASSERT_EQ(PasteOnceItHolds("kept"), "kept");
  }

  testsupport::XvfbServer xvfb_;
  std::optional<testsupport::ScopedVariable> shown_display_;
};

TEST_F(FeedbackActionClipboard, JoinOpensTheLinkBeforeTheUploadStartsAndCopiesTheThreeLines) {
  GlobalConfig& config = GlobalConfig::Instance();
  // Mixed signs and 2147483647 check that each code prints as plain decimal. Here -4 shows as
  // "d1--4", with a double dash.
  config.error_code = 2;
  config.detail_code_0 = 3;
  config.detail_code_1 = -4;
  config.detail_code_2 = 5;
  config.detail_code_3 = 2147483647;
  // Channel 2001 in the registry becomes the copied "Channel Id" line.
  ASSERT_TRUE(utils::RegWriteQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"ChannelId", 2001));
  // The upload's start waits to see whether the link has been opened; opened later, it never is.
  std::optional<size_t> opened_at_start;
  // The hook holds 1 only if the xdg-open run was recorded before the upload read its clock. It
  // holds 0 if the wait timed out, and it stays empty if no upload started.
  clock_->OnStart([&] { opened_at_start = WaitForRuns(1).size(); });

  // The true asks for a diagnosis upload as well as opening the link.
  JoinFeedbackGroup(kGroupLink, true);

  EXPECT_EQ(opened_at_start, 1u) << "the link opened before the upload started";
  const std::vector<testsupport::RecorderRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"xdg-open", kGroupLink}));
  // The recorder saw the Xvfb display, so the page was opened in the test's own X session.
  EXPECT_EQ(runs[0].display, xvfb_.display_name());

  // Uploads are read only after they finish, so the single recorded request is this test's bundle.
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  const std::vector<std::string> uploaded = Uploaded();
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_TRUE(IsRemotePath(uploaded[0])) << uploaded[0];
  // The copied text contains the remote path, so it can only be built after the upload. The
  // clipboard is polled because xclip may take it later.
  const std::string expected =
      "Diagnosis Path: " + uploaded[0] + "\nChannel Id: 2001\ncode-2-d0-3-d1--4-d2-5-d3-2147483647";
  EXPECT_EQ(PasteOnceItHolds(expected), expected);
  // The test expects no bundle archive left in the temp folder once the upload is done.
  EXPECT_TRUE(ArchivesLeft().empty());
}

TEST_F(FeedbackActionClipboard, ForumWithoutDiagnosisCarriesTheErrorCodesInTheAddress) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = 2;  // a failed download
  config.version = "5.1.0.2";

  // With false no diagnosis is made, so customInfo carries the code line where a remote path would
  // go.
  OpenFeedbackForum(false);

  const std::vector<testsupport::RecorderRun> runs = WaitForRuns(1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].argv.size(), 2u);
  EXPECT_EQ(runs[0].argv[0], "xdg-open");
  const std::string& address = runs[0].argv[1];
  EXPECT_TRUE(address.starts_with(FeedbackProductPageUrl() + "?nickname=")) << address;
  const std::string device_id = TolvexClient::TolvexDeviceId();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"nickname", "隐士" + device_id.substr(28)},
      {"avatar", "\"" + DefaultProductLogoUrl() + "\""},
      {"openid", device_id},
      {"clientInfo", std::string(kProcessor) + "|" + kAdapters + "|7"},
      {"clientVersion", "5.1.0.2"},
      {"osVersion", "windows|6.1.0"},
      {"customInfo", "zerivivo-install|code-2-d0-0-d1-0-d2-0-d3-0|null|null|null|0"},
  };
  EXPECT_EQ(Query(address), expected);
  // The processor's "&", "#" and "%" stay inside its value.
  EXPECT_NE(address.find("&clientInfo=Fake%20CPU%20%26%20Co%20%231%20%40%20100%25%203.00GHz%7CCoffeeLake-S%20GT2"),
            std::string::npos)
      << address;

  // Read at once, without waiting: no copy is made when no diagnosis is asked for.
  EXPECT_EQ(Paste(), "kept") << "nothing copied";
  EXPECT_TRUE(WaitForDiagnosisUploads(kBound));
  // Waiting first means any upload would already have arrived before zero requests are counted.
  EXPECT_EQ(server_.Requests(), 0) << "no upload";
  EXPECT_TRUE(ArchivesLeft().empty());
}

TEST_F(FeedbackActionClipboard, ForumWithDiagnosisNamesTheBundleAndCopiesTheErrorCodes) {
  GlobalConfig::Instance().error_code = 2;
  GlobalConfig::Instance().detail_code_0 = 7;

  OpenFeedbackForum(true);

  const std::vector<testsupport::RecorderRun> runs = WaitForRuns(1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].argv.size(), 2u);
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  const std::vector<std::string> uploaded = Uploaded();
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_TRUE(IsRemotePath(uploaded[0])) << uploaded[0];
  // With a diagnosis, the remote path takes the code line's place in customInfo, while the copied
  // text still ends with the code line.
  EXPECT_EQ(QueryMap(runs[0].argv[1])["customInfo"], "zerivivo-install|" + uploaded[0] + "|null|null|null|0");
  // No channel in the registry: 2000.
  const std::string copied = "Diagnosis Path: " + uploaded[0] + "\nChannel Id: 2000\ncode-2-d0-7-d1-0-d2-0-d3-0";
  EXPECT_EQ(PasteOnceItHolds(copied), copied);
}

// The forum page's values where their sources run short.
TEST_F(FeedbackActionTest, PageValuesAtTheirEdges) {
  // A 32-character id, so the nickname keeps its last four characters, "cdef".
  const std::string device_id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string device_id;
    std::string client_tag, info, extra, version;
    std::map<std::string, std::string> values;  // the values this case is about
  };
  // Order matters because prepare steps are never undone. The case without registry versions runs
  // before the one that writes them. The memory case also inherits the empty device list, hence
  // "||0".
  const std::vector<Case> cases = {
      {"all given", [] {}, device_id, "zerivivo-install", "code-0-d0-0-d1-0-d2-0-d3-0", "x&y=z", "5.1.0.2",
       {{"nickname", "隐士cdef"},
        {"openid", device_id},
        {"clientVersion", "5.1.0.2"},
        {"customInfo", "zerivivo-install|code-0-d0-0-d1-0-d2-0-d3-0|x&y=z|null|null|0"}}},
      {"a device id under four characters", [] {}, "abc", "t", "i", "", "1.0.0.0",
       {{"nickname", "隐士abc"}, {"openid", "abc"}}},
      {"no device id", [] {}, "", "t", "i", "", "1.0.0.0", {{"nickname", "隐士"}, {"openid", ""}}},
      {"empty texts", [] {}, device_id, "", "", "", "1.0.0.0", {{"customInfo", "null|null|null|null|null|0"}}},
      {"an empty version, no versions in the registry", [] {}, device_id, "t", "i", "", "",
       {{"clientVersion", "1.0.0.0|1.0.0.0|Corvane"}}},
      {"an empty version",
       [] {
         // Writes the client's version and the version under registry key 1. With an empty given
         // version, the page joins both with a fixed name.
         const ClientPaths& paths = ClientPaths::Instance();
         ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"Version", L"5.0.2.100"));
         ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.1.1234"));
       },
       device_id, "t", "i", "", "", {{"clientVersion", "5.0.2.100|5.0.1.1234|Corvane"}}},
      {"no display device",
       [this] {
         // A fresh root has no PCI devices, and Apply makes that take effect for this case and the
         // next.
         environment.system_root = testsupport::MakeTestDir("no-devices");
         Apply();
       },
       device_id, "t", "i", "", "1.0.0.0", {{"clientInfo", std::string(kProcessor) + "||7"}}},
      {"no memory facts", [this] { fs::remove(machine_.proc() / "meminfo"); }, device_id, "t", "i", "", "1.0.0.0",
       {{"clientInfo", std::string(kProcessor) + "||0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An ASSERT inside a prepare lambda only returns from the lambda, so the loop goes on to build
    // the address.
    c.prepare();
    // Builds the address directly with the case's device id, so short and empty ids can be tried.
    const std::string address = BuildFeedbackPageUrl(c.device_id, c.client_tag, c.info, c.extra, c.version);
    const std::vector<std::pair<std::string, std::string>> query = Query(address);
    std::vector<std::string> keys;
    for (const auto& [key, value] : query) keys.push_back(key);
    // Every case must keep all seven keys in this order, however short its sources run.
    EXPECT_EQ(keys, (std::vector<std::string>{"nickname", "avatar", "openid", "clientInfo", "clientVersion", "osVersion",
                                              "customInfo"}));
    std::map<std::string, std::string> values = QueryMap(address);
    // Only the keys a case lists are compared.
    for (const auto& [key, value] : c.values) EXPECT_EQ(values[key], value) << key;
  }
}

TEST_F(FeedbackActionTest, OnlyHttpsAddressesOpen) {
  // A program the refused texts could name: it would record its run too.
  const fs::path program = testsupport::MakeTestDir("programs") / "feedback-program";
  fs::copy_file(testsupport::RecorderProgram(), program);
  // Covers a non-https scheme, a file URL, a local program path, a bare command name, a scheme
  // with nothing after it, and the empty string.
  const std::vector<std::string> refused = {"http://group.zerivivo.invalid/join/1", "file:///etc/passwd",
                                            program.string(), "xdg-open", "https://", ""};
  for (const std::string& link : refused) {
    SCOPED_TRACE(link);
    // A fresh capture for each link, so each log check sees only its own attempt.
    testsupport::LogCapture log("refused-link");
    JoinFeedbackGroup(link, false);
    EXPECT_NE(log.Text().find("[OpenPage]: feedback page not opened, not an https address: " + link + "\n"),
              std::string::npos);
  }
  // Then an https link: the only run.
  JoinFeedbackGroup(kGroupLink, false);
  // The wait also gives any refused text that was launched time to record, so exactly one run
  // shows that none was.
  const std::vector<testsupport::RecorderRun> runs = WaitForRuns(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"xdg-open", kGroupLink}));
  EXPECT_TRUE(WaitForDiagnosisUploads(kBound));
  // With false the link opens but no bundle is made, so the gateway sees no request.
  EXPECT_EQ(server_.Requests(), 0) << "no diagnosis asked for";
}

// No display: nothing can be copied (logged), and still both pages open and both bundles go up.
TEST_F(FeedbackActionTest, WithoutADisplayThePagesStillOpen) {
  // The base fixture keeps DISPLAY unset here, so each clipboard copy fails and is logged.
  testsupport::LogCapture log("no-display");
  OpenFeedbackForum(true);
  JoinFeedbackGroup(kGroupLink, true);

  // The two runs may be recorded in either order, so the opened addresses are compared as a set.
  const std::vector<testsupport::RecorderRun> runs = WaitForRuns(2);
  ASSERT_EQ(runs.size(), 2u);
  std::set<std::string> opened;
  for (const testsupport::RecorderRun& run : runs) {
    ASSERT_EQ(run.argv.size(), 2u);
    EXPECT_EQ(run.argv[0], "xdg-open");
    EXPECT_EQ(run.display, std::nullopt);
    // The forum address changes with the device id, so it is reduced to a fixed label.
    opened.insert(run.argv[1].starts_with(FeedbackProductPageUrl() + "?") ? "forum" : run.argv[1]);
  }
  EXPECT_EQ(opened, (std::set<std::string>{"forum", kGroupLink}));
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  // One upload per action. The clock puts their starts more than a minute apart, so each action
  // makes a bundle of its own.
  EXPECT_EQ(Uploaded().size(), 2u);
  const std::string text = log.Text();
  const std::string line = "[CopyDiagnosisInfo]: copy diagnosis info fail: OpenClipboard fail";
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  // Searching again past the first hit requires a second copy of the failure line.
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << "once per action";
}

}  // namespace
}  // namespace actiontest
