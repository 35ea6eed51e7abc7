/*
 * Builds the shared setting for the feedback action tests. A global environment loads the test CA
 * before any test runs. SetUp fakes the processor through a cpuid callback, adds three PCI display
 * devices, and writes memory and kernel facts. It also installs the archive library, answers the
 * upload callback route, puts a recorder first in PATH under the name xdg-open, resets the global
 * error codes and installs the minute-apart clock. TearDown waits for pending diagnosis uploads
 * before it removes that clock. MinuteApartClock keeps a start counter for the whole process, so
 * upload starts never fall within a minute of each other, even across tests.
 */
#include "tests/src/tool/feedback/feedback_action_fixture.h"

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "src/global_config/global_config.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "tests/platform/sysinfo/graphics/fake_pci_tree.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;

namespace actiontest {
namespace {

// The HTTPS clients trust the test CA (read once per process, so first).
class ActionEnvironment : public testing::Environment {
 public:
  void SetUp() override { testsupport::SharedTestCaFile(); }
};
// Registering at namespace scope makes gtest run the environment's SetUp before any test in the
// binary, and gtest takes ownership of the new environment.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ActionEnvironment);

// Upload starts in this process so far: the clocks' readings go on from one test to the next,
// so no test meets an earlier test's last start within its minute.
std::atomic<int> g_starts{0};

// Maps one hexadecimal digit of either case to 0–15 and any other character to -1, which
// PercentDecoded uses to reject malformed escapes.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // The condition i + 2 < size makes sure both digits exist. A '%' without two hex digits after
    // it, such as a trailing '%4' or '%zz', is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // For example, '%26' gives 2 * 16 + 6 = 38, the '&' character.
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits just consumed, and the loop's ++i then moves past the escape.
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

// Only SteadyNow advances the shared count, so SystemNow gives 61 seconds past a fixed base for
// each start so far. After 3 starts it reads base + 183 s.
std::chrono::system_clock::time_point MinuteApartClock::SystemNow() const {
  // 2024-05-06 20:00:00 UTC onwards.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1715025600)) + std::chrono::seconds(61) * g_starts.load();
}

std::chrono::steady_clock::time_point MinuteApartClock::SteadyNow() const {
  // Each SteadyNow call counts as one upload start. Because of the pre-increment, the first start
  // in the process reads 1 h + 61 s and the second reads 1 h + 122 s, so readings always differ by
  // more than a minute.
  const int starts = ++g_starts;
  std::function<void()> on_start;
  {
    std::lock_guard lock(mutex_);
    on_start = on_start_;
  }
  // The callback runs before the reading is returned, so the start that asked for the time waits
  // until it finishes.
  if (on_start) on_start();
  return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::seconds(61) * starts;
}

void MinuteApartClock::OnStart(std::function<void()> on_start) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(on_start);
}

void FeedbackActionTest::SetUp() {
  DiagnosisTest::SetUp();
  environment.cpuid = [](uint32_t leaf) -> std::optional<platform::sysinfo::CpuidRegisters> {
    // Copying the brand into a zeroed 48-byte buffer means the three 16-byte brand leaves read
    // zeros past the string's end.
    char brand[48] = {};
    std::memcpy(brand, kProcessor, sizeof kProcessor);
    if (leaf == 0) return platform::sysinfo::CpuidRegisters{0x16, 0x756E6547, 0x6C65746E, 0x49656E69};
    // Any leaf other than 0 and the three brand leaves reports no value.
    if (leaf < 0x80000002u || leaf > 0x80000004u) return std::nullopt;
    platform::sysinfo::CpuidRegisters registers;
    // Leaf 0x80000002 reads bytes 0–15, 0x80000003 reads bytes 16–31, and 0x80000004 reads bytes
    // 32–47.
    std::memcpy(&registers, brand + 16 * (leaf - 0x80000002u), 16);
    return registers;
  };
  // Two devices of one name: the page lists it once.
  const fs::path& root = environment.system_root;
  testsupport::WritePciIds(root);
  testsupport::AddPciDevice(root, {"0000:01:00.0", "0x030000", "0x10de", "0x1c82", "nvidia", false});
  testsupport::AddPciDevice(root, {"0000:00:02.0", "0x030000", "0x8086", "0x3e92", "i915", true});
  testsupport::AddPciDevice(root, {"0000:02:00.0", "0x030200", "0x10de", "0x1c82", "nvidia", false});
  // Apply makes the system root and the cpuid callback take effect. The no-display-device case
  // changes the root and calls it again.
  Apply();
  // 7.5 GiB and 1 KiB: 7 whole GiB.
  machine_.WriteProc("meminfo", "MemTotal:        7864321 kB\nMemAvailable:    3670016 kB\n");
  machine_.WriteProc("sys/kernel/osrelease", "6.1.0-18-amd64\n");

  const fs::path temp = ClientPaths::GetTempDir(0);
  fs::create_directories(temp / "install-resources");
  // Never rewritten: an earlier test of this process may have loaded it.
  fs::copy_file(ZV_SEVENZIP_LIBRARY, temp / "install-resources" / "7za.dll", fs::copy_options::skip_existing);
  // Gives the upload callback path an empty answer, so diagnosis uploads have a route to call.
  server_.SetRoute("/upload/callback_log", testsupport::Route{.body = ""});

  bin_ = testsupport::MakeTestDir("bin");
  // The actions launch the recorder under the name xdg-open. It writes each run's argv and DISPLAY
  // to the file named by ZV_RECORDER_OUT.
  fs::create_symlink(testsupport::RecorderProgram(), bin_ / "xdg-open");
  const char* path = getenv("PATH");
  // bin_ goes first so the recorder wins. A missing PATH falls back to /usr/bin:/bin so other
  // tools such as xclip still resolve.
  path_.emplace("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  runs_ = testsupport::MakeTestDir("runs") / "runs.jsonl";
  recorder_out_.emplace("ZV_RECORDER_OUT", runs_.string());

  GlobalConfig& config = GlobalConfig::Instance();
  // Resets the process-wide codes that earlier tests may have set, so the code line starts at all
  // zeros.
  config.error_code = 0;
  config.detail_code_0 = config.detail_code_1 = config.detail_code_2 = config.detail_code_3 = 0;
  config.version = "1.0.0.0";
  // TearDown removes this clock again, after the uploads that read it are done.
  SetDiagnosisClockForTesting(clock_);
}

void FeedbackActionTest::TearDown() {
  // Uploads started by the test may still read the clock, so they must finish before it is unset.
  // A hang fails here after kBound.
  EXPECT_TRUE(WaitForDiagnosisUploads(kBound));
  SetDiagnosisClockForTesting(nullptr);
  DiagnosisTest::TearDown();
}

std::vector<testsupport::RecorderRun> FeedbackActionTest::WaitForRuns(size_t count) const {
  // The recorder writes its run after it has started, perhaps after the action has returned.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::vector<testsupport::RecorderRun> runs = Runs();
  // Re-reads the run file every 10 ms until `count` runs appear or kBound passes. On a timeout it
  // returns fewer runs, so callers check the size.
  while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runs = Runs();
  }
  return runs;
}

std::vector<std::string> FeedbackActionTest::Uploaded() const {
  std::vector<std::string> paths;
  for (const testsupport::RecordedRequest& request : server_.Recorded()) {
    const size_t query = request.target.find("?remote_path=");
    // Takes everything after "?remote_path=" (13 characters) as the remote path, without
    // percent-decoding it. A target without that query is reported whole.
    paths.push_back(query == std::string::npos ? request.target : request.target.substr(query + 13));
  }
  return paths;
}

std::vector<std::string> FeedbackActionTest::ArchivesLeft() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ClientPaths::GetTempDir(0))) {
    // Only names with the bundle prefix count, so the install-resources folder and other temp
    // files are ignored.
    if (entry.path().filename().string().starts_with("ZerivivoDiagnosis")) names.push_back(entry.path().filename());
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> FeedbackActionTest::Query(const std::string& address) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t start = address.find('?');
  if (start == std::string::npos) return pairs;
  const std::string query = address.substr(start + 1);
  // The <= lets an empty last piece be visited: "a=1&" yields a second pair that is empty, and a
  // bare "?" yields one empty pair.
  for (size_t begin = 0; begin <= query.size();) {
    size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    // A piece without '=' becomes a key with an empty value. Only values are percent-decoded, so
    // an escaped '&', '#' or '%' comes back inside its value.
    pairs.emplace_back(pair.substr(0, equals), equals == std::string::npos ? "" : PercentDecoded(pair.substr(equals + 1)));
    begin = end + 1;
  }
  return pairs;
}

std::map<std::string, std::string> FeedbackActionTest::QueryMap(const std::string& address) {
  const std::vector<std::pair<std::string, std::string>> pairs = Query(address);
  // A key that repeats in the query keeps only one of its values in the map.
  return {pairs.begin(), pairs.end()};
}

}  // namespace actiontest
