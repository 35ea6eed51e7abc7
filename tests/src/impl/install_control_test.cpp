// The user's control during the download stage: stops at every point of it, pause and resume of
// a running download, control requests fired at the very moment a download starts, and the
// progress that reaches the front-end and the bus on a replaced clock.
#include <SQLiteCpp/SQLiteCpp.h>

#include <future>
#include <latch>
#include <mutex>
#include <utility>

#include "tests/src/impl/install_download_fixture.h"

namespace installtest {
namespace {

testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new DownloadEnvironment);

constexpr auto kPatience = std::chrono::seconds(60);

const Archive kSmall{"small", kComponentAndroidImage, Bytes(20 * 1024, 's')};
const Archive kLarge{"large", kComponentProduct, Bytes(2 * 1024 * 1024, 'L')};
// Cut into slices of 10, 10 and 1 MiB by the downloader's default options; only finished slices
// are kept when a download stops.
const Archive kHuge{"huge", kComponentProduct, Bytes(21 * 1024 * 1024, 'H')};

std::future<int> RunAsync(Install& engine) {
  return std::async(std::launch::async, [&engine] { return engine.Run(); });
}

// The status word stored now (a run stores one row); empty when none is stored.
std::string StoredWord() {
  const fs::path file = DownloadFixture::DbDir() / "install_states.db";
  try {
    if (!fs::exists(file)) return {};
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    SQLite::Statement query(db, "SELECT install_state FROM install_states");
    if (!query.executeStep()) return {};
    return json::parse(query.getColumn(0).getString()).at("status");
  } catch (const std::exception&) {
    return {};
  }
}

// Waits (with a generous bound) until the stored word is `word`.
bool WaitForStoredWord(const std::string& word) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (StoredWord() == word) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class DownloadControl : public DownloadFixture {
 protected:
  // Serves `archive` slowly enough that a test can act while it transfers.
  void ServeSlowly(const Archive& archive) {
    Serve({archive});
    server().SetThrottle(256 * 1024, 256 * 1024);
  }

  void ExpectStoppedRun(std::future<int>& run, const testsupport::RecordingNotify& front_end) {
    ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), kStoppedByUser);
    EXPECT_EQ(GlobalConfig::Instance().error_code, kStoppedByUser);
    ASSERT_FALSE(front_end.statuses().empty());
    EXPECT_EQ(front_end.statuses().back().stage, kRemoved);
    const std::vector<std::string> words = Words();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "INIT");
    EXPECT_EQ(words.back(), "removed");
  }
};

// A status record's percent: the record writes exactly 0 as an empty text (a progress report
// can come before the first byte).
double RecordPercent(const json& record) {
  const std::string text = record.at("percent").get<std::string>();
  return text.empty() ? 0.0 : std::stod(text);
}

TEST_F(DownloadControl, AStopBeforeTheStartEndsTheRunAsRemoved) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "all cached" : "nothing cached");
    Reset();
    Serve({kSmall});
    if (cached) WriteFile(DownloadDir() / "small.7z", kSmall.bytes);
    auto front_end = std::make_shared<testsupport::RecordingNotify>();
    TestInstall engine(front_end);
    engine.Stop();
    std::future<int> run = RunAsync(engine);
    ExpectStoppedRun(run, *front_end);
    EXPECT_EQ(RequestsTo("/a/"), 0);
  }
}

TEST_F(DownloadControl, AStopDuringAStalledProbeEndsTheDownload) {
  Serve({kSmall});
  server().SetRoute("/a/small.7z", Route{.body = kSmall.bytes, .faults = {{.kind = testsupport::Fault::Kind::kStall,
                                                                           .after_bytes = -1}}});
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  TestInstall engine(front_end);
  std::future<int> run = RunAsync(engine);
  ASSERT_TRUE(server().WaitForRequests(2));  // the list, then the probe
  engine.Stop();
  ExpectStoppedRun(run, *front_end);
}

// The bytes the downloader's index records for the slice that begins at `begin`; -1 while the
// index does not show that slice.
int64_t IndexedCapacity(int64_t begin) {
  constexpr size_t kMagicLength = 29;
  const std::string text = ReadFile(DownloadFixture::DownloadDir() / "huge.7z.segindex");
  if (text.size() <= kMagicLength) return -1;
  const json index = json::parse(text.substr(kMagicLength), nullptr, false);
  if (!index.is_object() || !index.contains("slices") || !index["slices"].is_array()) return -1;
  for (const json& slice : index["slices"]) {
    if (slice.value("begin", int64_t{-1}) == begin) return slice.value("capacity", int64_t{-1});
  }
  return -1;
}

// Stopped mid-transfer the partial and index files stay, and a new engine fetches only the
// ranges that are still missing.
TEST_F(DownloadControl, AStopMidTransferKeepsTheFilesForResuming) {
  Serve({kHuge});
  // Each slice has its own connection: the 1 MiB slice ends after two seconds or more, the
  // 10 MiB slices not before twenty.
  server().SetThrottle(512 * 1024, 0);
  {
    auto front_end = std::make_shared<testsupport::RecordingNotify>();
    TestInstall engine(front_end);
    std::future<int> run = RunAsync(engine);
    // The downloader writes its index every ten seconds while it runs: wait until it shows the
    // last slice finished.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (IndexedCapacity(20 * 1024 * 1024) != 1024 * 1024 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(IndexedCapacity(20 * 1024 * 1024), 1024 * 1024);
    engine.Stop();
    // Stop has returned: the downloader has ended and recorded the finished slice.
    EXPECT_NE(ReadFile(DownloadDir() / "huge.7z.segindex").find("\"capacity\":1048576"), std::string::npos);
    ExpectStoppedRun(run, *front_end);
  }
  EXPECT_EQ(FilesLeft(), (std::set<std::string>{"huge.7z.temp", "huge.7z.segindex"}));

  server().SetThrottle(0, 0);
  const size_t before = server().Recorded().size();
  GlobalConfig::Instance().error_code = 0;
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(engine.Run(), 0);
  // The two unfinished 10 MiB slices are fetched again, the finished last one is not.
  std::set<std::string> ranges;
  const std::vector<testsupport::RecordedRequest> recorded = server().Recorded();
  for (size_t i = before; i < recorded.size(); ++i) {
    if (recorded[i].method == "GET") ranges.insert(recorded[i].range);
  }
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-10485759", "bytes=10485760-20971519"}));
  EXPECT_EQ(ReadFile(DownloadDir() / "huge.7z"), kHuge.bytes);
  EXPECT_EQ(FilesLeft(), (std::set<std::string>{"huge.7z"}));
}

TEST_F(DownloadControl, AStopWhilePausedEndsTheRun) {
  ServeSlowly(kLarge);
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  TestInstall engine(front_end);
  std::future<int> run = RunAsync(engine);
  ASSERT_TRUE(server().WaitForBytesSent(256 * 1024));
  engine.Pause();
  ASSERT_TRUE(WaitForStoredWord("paused"));
  engine.Stop();
  ExpectStoppedRun(run, *front_end);
}

// The WinHTTP retry cannot be cancelled; the stop that came during it ends the run before the
// download is reported complete.
TEST_F(DownloadControl, AStopDuringTheWinHttpRetryEndsTheRun) {
  Serve({kSmall});
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  TestInstall engine(front_end);
  server().SetRoute("/a/small.7z", Route{.respond = [&engine](const testsupport::RecordedRequest& request) {
                      if (request.method == "HEAD") return Route{.status = 503};
                      engine.Stop();
                      return Route{.body = kSmall.bytes};
                    }});
  std::future<int> run = RunAsync(engine);
  ExpectStoppedRun(run, *front_end);
}

// Control requests fired from another thread while the run holds the control lock between its
// check and the download's start are never lost, and nothing hangs.
TEST_F(DownloadControl, RequestsAtTheStartAreNeverLost) {
  struct StartCase {
    std::string name;
    std::function<void(Install&)> fire;
    int result;
  };
  const std::vector<StartCase> cases = {
      {"stop", [](Install& engine) { engine.Stop(); }, kStoppedByUser},
      {"pause then resume",
       [](Install& engine) {
         engine.Pause();
         engine.Resume();
       },
       0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Serve({kSmall});
    TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
    std::thread requester;
    engine.before_download_start = [&] {
      std::latch started(1);
      requester = std::thread([&] {
        started.count_down();
        c.fire(engine);
      });
      started.wait();
    };
    std::future<int> run = RunAsync(engine);
    ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), c.result);
    requester.join();
  }
}

// A pause that comes right after the start, before the downloader has its slices, still
// pauses; a second pause publishes no second "paused"; resume finishes the download.
TEST_F(DownloadControl, APauseRightAfterTheStartPauses) {
  ServeSlowly(kLarge);
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>());
  std::thread requester;
  engine.before_download_start = [&] {
    requester = std::thread([&] { engine.Pause(); });
  };
  std::future<int> run = RunAsync(engine);
  ASSERT_TRUE(WaitForStoredWord("paused"));
  requester.join();
  engine.Pause();
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  server().SetThrottle(0, 0);
  engine.Resume();
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  const std::vector<std::string> words = Words(false);
  EXPECT_EQ(std::count(words.begin(), words.end(), "paused"), 1);
  EXPECT_EQ(ReadFile(DownloadDir() / "large.7z"), kLarge.bytes);
}

// A steady clock that moves `step` at every reading.
class SteppingClock : public EngineClock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step = std::chrono::milliseconds(150)) : step_ms_(step.count()) {}
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_ += step_ms_));
  }
  int64_t Peek() const { return now_ms_.load(); }

 private:
  const int64_t step_ms_;
  mutable std::atomic<int64_t> now_ms_{0};
};

// Records each report with the clock's time then.
class TimedNotify : public testsupport::RecordingNotify {
 public:
  explicit TimedNotify(const SteppingClock& clock) : clock_(clock) {}
  void OnInstallStatus(const InstallStatus& status) override {
    RecordingNotify::OnInstallStatus(status);
    std::lock_guard lock(mutex_);
    times_.push_back(clock_.Peek());
  }
  std::vector<int64_t> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const SteppingClock& clock_;
  mutable std::mutex mutex_;
  std::vector<int64_t> times_;
};

TEST_F(DownloadControl, ProgressIsThrottledBoundedAndNeverFalls) {
  Serve({kSmall, kLarge});
  server().SetThrottle(512 * 1024, 512 * 1024);
  WriteFile(DownloadDir() / "small.7z", kSmall.bytes);
  auto clock = std::make_shared<SteppingClock>();
  auto front_end = std::make_shared<TimedNotify>(*clock);
  TestInstall engine(front_end, clock);
  EXPECT_EQ(engine.Run(), 0);

  const std::vector<InstallStatus> told = front_end->statuses();
  const std::vector<int64_t> times = front_end->times();
  std::optional<int64_t> last_time;
  double last_percent = 0.0;
  size_t progress_reports = 0;
  for (size_t i = 0; i < told.size(); ++i) {
    if (told[i].stage != kDownloading) continue;
    ++progress_reports;
    ASSERT_TRUE(told[i].percent.has_value());
    EXPECT_GE(*told[i].percent, last_percent);
    EXPECT_LE(*told[i].percent, 100.0);
    if (last_time) {
      EXPECT_GE(times[i] - *last_time, 500);
    }
    last_time = times[i];
    last_percent = *told[i].percent;
  }
  EXPECT_GE(progress_reports, 1u);

  Words(false);
  double last_word_percent = 0.0;
  for (const json& record : last_records_) {
    if (record.at("status") != "active") continue;
    const double percent = RecordPercent(record);
    EXPECT_GE(percent, last_word_percent);
    EXPECT_LE(percent, 100.0);
    last_word_percent = percent;
  }
  ASSERT_FALSE(last_records_.size() < 2);
  const json& last_active = last_records_[last_records_.size() - 2];
  EXPECT_EQ(last_active.at("status"), "active");
  EXPECT_EQ(last_active.at("percent"), "100.000000");
  EXPECT_EQ(last_active.at("completedLength"), last_active.at("totalLength"));
  EXPECT_EQ(last_active.at("totalLength"), std::to_string(kSmall.bytes.size() + kLarge.bytes.size()));
}

// A segmented download that fails three quarters of the way, then the WinHTTP retry, which
// fetches the archive again from its start: the percent and the completed length of every
// "active" record tell the same count, and neither ever falls.
TEST_F(DownloadControl, ProgressRecordsAgreeAcrossTheWinHttpRetry) {
  Serve({kLarge});
  // The first ranged request breaks off after 1.5 MiB, every later one before its answer; the
  // retry asks without a range and gets everything.
  auto ranged = std::make_shared<std::atomic<int>>(0);
  server().SetRoute("/a/large.7z", Route{.respond = [ranged](const testsupport::RecordedRequest& request) {
                      if (request.range.empty()) return Route{.body = kLarge.bytes};
                      if ((*ranged)++ == 0) {
                        return Route{.body = kLarge.bytes,
                                     .faults = {{.kind = testsupport::Fault::Kind::kDrop, .after_bytes = 1536 * 1024}}};
                      }
                      return Route{.body = kLarge.bytes, .close_before_headers = true};
                    }});
  // Slow enough for the downloader to report progress before the break; every report is due.
  server().SetThrottle(1024 * 1024, 0);
  TestInstall engine(std::make_shared<testsupport::RecordingNotify>(),
                     std::make_shared<SteppingClock>(std::chrono::milliseconds(500)));
  EXPECT_EQ(engine.Run(), 0);
  EXPECT_EQ(GlobalConfig::Instance().detail_code_0, 0) << "the retry succeeded";
  EXPECT_GE(*ranged, 2) << "the segmented download failed";

  Words(false);
  const double total = static_cast<double>(kLarge.bytes.size());
  double last_percent = 0.0;
  uint64_t last_completed = 0;
  size_t active = 0;
  for (const json& record : last_records_) {
    if (record.at("status") != "active") continue;
    ++active;
    SCOPED_TRACE(record.dump());
    const double percent = RecordPercent(record);
    const uint64_t completed = std::stoull(record.at("completedLength").get<std::string>());
    EXPECT_EQ(record.at("totalLength"), std::to_string(kLarge.bytes.size()));
    EXPECT_NEAR(percent, static_cast<double>(completed) * 100.0 / total, 0.01);
    EXPECT_GE(percent, last_percent);
    EXPECT_GE(completed, last_completed);
    last_percent = percent;
    last_completed = completed;
  }
  EXPECT_GE(active, 2u);
}

}  // namespace
}  // namespace installtest
