// Whole download runs against the loopback test server: slices over parallel ranged requests,
// the server faults, stop and resume, pause, and the progress and speed reports.

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "segdl/entry_handler.h"
#include "segdl/fetcher.h"
#include "segdl/hash.h"
#include "tests/segdl/test_data.h"
#include "tests/segdl/verbose_log.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using segdl::EntryHandler;
using segdl::Fetcher;
using segdl::Options;
using segdl::Result;
using testsupport::Fault;
using testsupport::ReadFile;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;
using testsupport::WriteFile;
using segdltest::IndexCapacities;
using segdltest::Pattern;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// A route with the given body and every other Route field at its default.
Route Serving(const std::string& body) {
  Route route;
  route.body = body;
  return route;
}

// The Range headers of the GET requests, in arrival order, from the `skip`th request on.
std::vector<std::string> GetRanges(const TestHttpServer& server, size_t skip = 0) {
  std::vector<std::string> ranges;
  const auto recorded = server.Recorded();
  // Skips the first skip recorded requests, so a test can look only at a later run. Only GETs are
  // kept, so a HEAD probe is left out.
  for (size_t i = skip; i < recorded.size(); ++i) {
    if (recorded[i].method == "GET") ranges.push_back(recorded[i].range);
  }
  return ranges;
}

// Progress and speed reports and the result, as the downloader's threads deliver them.
class Reports {
 public:
  // One progress report: the total and downloaded values as the callback received them.
  struct Progress {
    int64_t total;
    int64_t downloaded;
  };

  segdl::ProgressFunctor ProgressFunctor() {
    // Captures this, so a Reports object must outlive the run; each test waits on the future
    // before it goes out of scope.
    return [this](int64_t total, int64_t downloaded) {
      std::lock_guard lock(mutex_);
      progress_.push_back({total, downloaded});
      Note();
    };
  }
  segdl::SpeedFunctor SpeedFunctor() {
    return [this](int64_t bytes) {
      std::lock_guard lock(mutex_);
      speeds_.push_back(bytes);
      Note();
    };
  }
  segdl::ResultFunctor ResultFunctor() {
    // Only marks the result as delivered; any report that arrives after this sets
    // reported_after_result_.
    return [this](Result) {
      std::lock_guard lock(mutex_);
      result_delivered_ = true;
    };
  }

  // Waits until `count` progress reports have arrived; false after a generous limit.
  bool WaitForProgress(size_t count) {
    // Returns false if fewer than count reports have arrived after 30 seconds.
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(30), [&] { return progress_.size() >= count; });
  }
  std::vector<Progress> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<int64_t> speeds() const {
    std::lock_guard lock(mutex_);
    return speeds_;
  }
  bool reportedAfterResult() const {
    std::lock_guard lock(mutex_);
    return reported_after_result_;
  }
  bool reportedOnCallerThread() const {
    std::lock_guard lock(mutex_);
    return reported_on_caller_thread_;
  }

 private:
  void Note() {
    // Called with mutex_ held. The flags can only turn on, so a single late or caller-thread
    // report is enough to show.
    reported_after_result_ = reported_after_result_ || result_delivered_;
    reported_on_caller_thread_ = reported_on_caller_thread_ || std::this_thread::get_id() == caller_;
    cond_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Progress> progress_;
  std::vector<int64_t> speeds_;
  bool result_delivered_ = false;
  bool reported_after_result_ = false;
  bool reported_on_caller_thread_ = false;
  // Taken when Reports is built, on the test's thread.
  const std::thread::id caller_ = std::this_thread::get_id();
};

class SegdlRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("run");
    UseTarget("file.bin");
    fetcher_.options().verbose_functor = log_.Functor();
    // The fetcher trusts HTTPS servers signed by the shared test CA.
    fetcher_.options().ca_file = testsupport::SharedTestCaFile().string();
  }

  void UseTarget(const std::string& name) {
    // Each case gets its own target, so the partial file and index of an earlier case are not
    // resumed.
    target_ = (dir_ / name).string();
    partial_ = target_ + ".temp";
    index_ = target_ + ".segindex";
  }
  // Back to the defaults a case may have changed.
  void ResetOptions() {
    // Resets only the options that cases change. thread_num goes through setThreadNum, like any
    // other caller.
    const Options defaults;
    Options& options = fetcher_.options();
    options.slice_policy = defaults.slice_policy;
    options.slice_policy_value = defaults.slice_policy_value;
    options.uncompleted_slice_save_policy = defaults.uncompleted_slice_save_policy;
    options.hash_value = defaults.hash_value;
    options.hash_type = defaults.hash_type;
    options.stall_timeout = defaults.stall_timeout;
    fetcher_.setThreadNum(defaults.thread_num);
  }
  void CutInto(int64_t slices) {
    // FIXED_NUM with a value of n cuts the file into n slices.
    fetcher_.options().slice_policy = segdl::FIXED_NUM;
    fetcher_.options().slice_policy_value = slices;
  }
  // Blocks until the run ends, with no result, progress or speed callbacks.
  Result Run(const std::string& url) { return fetcher_.start(url, target_, nullptr, nullptr, nullptr).get(); }

  fs::path dir_;
  std::string target_;
  std::string partial_;
  std::string index_;
  segdltest::VerboseLog log_;
  Fetcher fetcher_;
};

TEST_F(SegdlRunTest, TwentyFiveMiBWithFourThreadsArriveWholeOverThreeConcurrentRangedRequests) {
  TestHttpServer server;
  const std::string body = Pattern(25 * kMiB);
  server.SetRoute("/file", Serving(body));
  // Slow enough that the three transfers overlap for a good while.
  server.SetThrottle(8 * kMiB, 0);
  fetcher_.setThreadNum(4);

  EXPECT_EQ(Run(server.Url("/file")), Result::SUCCESSED);
  EXPECT_TRUE(ReadFile(target_) == body);
  const std::vector<std::string> ranges = GetRanges(server);
  // Ranges arrive in any order, so they are compared as a set. 25 MiB splits into pieces of 10, 10
  // and 5 MiB; for example, 20971520-26214399 is the last 5 MiB.
  EXPECT_EQ(std::set<std::string>(ranges.begin(), ranges.end()),
            (std::set<std::string>{"bytes=0-10485759", "bytes=10485760-20971519", "bytes=20971520-26214399"}));
  // Exactly three GETs, so no slice was retried.
  EXPECT_EQ(ranges.size(), 3u);
  EXPECT_EQ(server.Requests(), 4);  // and the probe
  // At least three connections open at once shows that the transfers ran in parallel.
  EXPECT_GE(server.PeakConnections(), 3);
  // The three started together share the write buffer.
  EXPECT_TRUE(log_.Contains("Disk cache per slice: 6990506.\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("All success!\n"));
  // A finished run removes its partial file and index.
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(index_));
}

struct FaultCase {
  std::string name;
  Route route;
  std::function<void(Options&)> configure;
  Result expected;
  size_t gets;  // GET requests of the run
  bool arrives;
  Scheme scheme = Scheme::kHttp;
};

// A file of three slices, all started together, against a server that misbehaves.
TEST_F(SegdlRunTest, ServerFaultsEndWithTheirResult) {
  // Three slices of 100000 bytes each.
  const std::string body = Pattern(300000);
  const auto route = [&body](std::function<void(Route&)> change) {
    Route r = Serving(body);
    change(r);
    return r;
  };
  // Drops the answers to the listed requests in the server's numbering, where request 1 is the
  // probe.
  const auto drops = [](std::vector<int> requests) { return Fault{Fault::Kind::kDrop, std::move(requests), 1000}; };
  std::vector<int> every_get;
  // Request 1 is the probe, so 2 to 20 takes in every GET a run here can make.
  for (int request = 2; request <= 20; ++request) every_get.push_back(request);
  const auto keep_all_with_md5 = [md5 = segdltest::Md5Hex(body)](Options& o) {
    // KEEP_ALL keeps the bytes of an open-ended transfer, and the hash proves them right.
    o.uncompleted_slice_save_policy = segdl::KEEP_ALL;
    o.hash_value = md5;
  };

  // GET counts follow from three attempts per slice. One drop per slice gives 3 + 3 = 6, and
  // endless drops give 3 × 3 = 9. One open-ended slice with every answer dropped gives 3. A stall
  // ended under a stall_timeout of 1 costs one extra GET, giving 4.
  const std::vector<FaultCase> cases = {
      {"plain", Serving(body), nullptr, Result::SUCCESSED, 3, true},
      {"over HTTPS", Serving(body), nullptr, Result::SUCCESSED, 3, true, Scheme::kHttps},
      // Everything is still in the write buffer when the open-ended transfer ends, and the
      // default policy drops it.
      {"no Content-Length", route([](Route& r) { r.chunked = true; }), nullptr, Result::NOT_CLEARLY_RESULT, 1, false},
      {"no Content-Length, kept and checked", route([](Route& r) { r.chunked = true; }), keep_all_with_md5,
       Result::SUCCESSED, 1, true},
      {"ranges refused", route([](Route& r) {
         r.honour_ranges = false;
         r.accept_ranges = "none";
       }),
       nullptr, Result::SUCCESSED, 1, true},
      {"ranges refused, every answer dropped", route([&](Route& r) {
         r.honour_ranges = false;
         r.accept_ranges = "none";
         r.faults = {drops(every_get)};
       }),
       nullptr, Result::SLICE_DOWNLOAD_FAILED, 3, false},
      {"ranges announced but ignored", route([](Route& r) { r.honour_ranges = false; }), nullptr,
       Result::SLICE_DOWNLOAD_FAILED, 9, false},
      {"one dropped connection per slice", route([&](Route& r) { r.faults = {drops({2, 3, 4})}; }), nullptr,
       Result::SUCCESSED, 6, true},
      {"drops beyond the limit", route([&](Route& r) { r.faults = {drops(every_get)}; }), nullptr,
       Result::SLICE_DOWNLOAD_FAILED, 9, false},
      {"a stalled answer ends by the low-speed rule",
       route([](Route& r) { r.faults = {Fault{Fault::Kind::kStall, {2}, 0}}; }),
       [](Options& o) { o.stall_timeout = 1; }, Result::SUCCESSED, 4, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Options changed by an earlier case's configure stay on fetcher_, so they are reset first.
    ResetOptions();
    UseTarget(c.name + ".bin");
    CutInto(3);
    // Three threads for three slices, so all of them start together.
    fetcher_.setThreadNum(3);
    if (c.configure) c.configure(fetcher_.options());
    // A new server per case keeps the counts to this case.
    TestHttpServer server(c.scheme);
    server.SetRoute("/file", c.route);

    EXPECT_EQ(Run(server.Url("/file")), c.expected);
    EXPECT_EQ(GetRanges(server).size(), c.gets);
    EXPECT_EQ(fs::exists(target_), c.arrives);
    if (c.arrives) {
      EXPECT_TRUE(ReadFile(target_) == body);
    }
    // A download that did not arrive keeps its partial file and index for a later start.
    EXPECT_EQ(fs::exists(partial_), !c.arrives);
    EXPECT_EQ(fs::exists(index_), !c.arrives);
  }
  // A server that does not take ranges got one request without a Range header.
  EXPECT_TRUE(log_.Contains("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"));
  EXPECT_TRUE(log_.Contains("Slice<0>, Range: 0-INFINITE.\n"));
}

TEST_F(SegdlRunTest, ASliceOutOfRetriesDoesNotHoldBackAnotherFailedSlice) {
  TestHttpServer server;
  const std::string body = Pattern(100000);
  Route route = Serving(body);
  // Slice 1 fails three times; slice 2 fails once in between.
  route.faults = {Fault{Fault::Kind::kDrop, {2, 3, 4, 5}, 1000}};
  server.SetRoute("/file", route);
  CutInto(2);

  EXPECT_EQ(Run(server.Url("/file")), Result::SLICE_DOWNLOAD_FAILED);
  // The slices are 0-49999 and 50000-99999. Requests 2 to 5 are dropped: slice 1 three times, and
  // slice 2 once in between. Slice 2's retry at request 6 succeeds.
  EXPECT_EQ(GetRanges(server), (std::vector<std::string>{"bytes=0-49999", "bytes=50000-99999", "bytes=0-49999",
                                                         "bytes=0-49999", "bytes=50000-99999"}));
  // Only slice 2's 50000 bytes were kept, which is why the sizes do not add up to 100000.
  EXPECT_EQ(IndexCapacities(index_), (std::vector<int64_t>{0, 50000}));
  EXPECT_TRUE(log_.Contains("Re-download slice<2>.\n"));
  EXPECT_TRUE(log_.Contains("Slices total size(50000) not qualified(100000).\n"));
}

// Stop against a stalled answer ends the run; the next start resumes from what was kept.
TEST_F(SegdlRunTest, AStoppedRunKeepsItsFilesAndTheNextFetchesOnlyWhatIsMissing) {
  // Four slices of 64 KiB; the stall comes 16 KiB into the third.
  constexpr int64_t kSlice = 64 * kKiB;
  constexpr int64_t kBeforeStall = 16 * kKiB;
  const std::string body = Pattern(4 * kSlice);
  // Runs the same stop and resume once for each save policy.
  for (const int32_t policy : {segdl::DISCARD_UNFINISHED, segdl::KEEP_ALL}) {
    SCOPED_TRACE(policy);
    ResetOptions();
    UseTarget("policy" + std::to_string(policy) + ".bin");
    CutInto(4);
    fetcher_.options().uncompleted_slice_save_policy = policy;
    TestHttpServer server;
    Route stalling = Serving(body);
    stalling.faults = {Fault{Fault::Kind::kStall, {4}, kBeforeStall}};  // the third slice's answer
    server.SetRoute("/file", stalling);

    const auto stopped = fetcher_.start(server.Url("/file"), target_, nullptr, nullptr, nullptr);
    // One slice at a time: the third slice is asked for only once the first two are complete.
    ASSERT_TRUE(server.WaitForBytesSent(2 * kSlice + kBeforeStall));
    // Stops while the third slice's answer is stalled.
    fetcher_.stop();
    EXPECT_EQ(stopped.get(), Result::CANCELED);
    EXPECT_EQ(fetcher_.state(), EntryHandler::STOPPED);
    EXPECT_FALSE(fs::exists(target_));
    ASSERT_TRUE(fs::exists(partial_));
    // The capacities stored in the index, slice by slice.
    const std::vector<int64_t> kept = IndexCapacities(index_);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], kSlice);
    EXPECT_EQ(kept[1], kSlice);
    // The default policy drops the bytes of the transfer that was cut short.
    if (policy == segdl::DISCARD_UNFINISHED) {
      EXPECT_EQ(kept[2], 0);
    } else {
      // Under KEEP_ALL, no more than the 16 KiB sent before the stall can be kept.
      EXPECT_LE(kept[2], kBeforeStall);
    }
    EXPECT_EQ(kept[3], 0);

    // The resume gets a route without the stall.
    server.SetRoute("/file", Serving(body));
    const int64_t sent_before = server.BytesSent();
    const size_t recorded_before = server.Recorded().size();
    EXPECT_EQ(Run(server.Url("/file")), Result::SUCCESSED);
    EXPECT_TRUE(ReadFile(target_) == body);
    // The resume fetches only what is missing. With DISCARD_UNFINISHED that is 256 KiB - 128 KiB =
    // 128 KiB.
    EXPECT_EQ(server.BytesSent() - sent_before, 4 * kSlice - (kept[0] + kept[1] + kept[2] + kept[3]));
    // The third slice continues after its kept bytes and the fourth is asked for whole. With
    // nothing kept, these are bytes=131072-196607 and bytes=196608-262143.
    EXPECT_EQ(GetRanges(server, recorded_before),
              (std::vector<std::string>{"bytes=" + std::to_string(2 * kSlice + kept[2]) + "-" + std::to_string(3 * kSlice - 1),
                                        "bytes=" + std::to_string(3 * kSlice) + "-" + std::to_string(4 * kSlice - 1)}));
  }
}

TEST_F(SegdlRunTest, AResumeWhoseSlicesAreAllCompleteMovesThePartialFileAtOnce) {
  TestHttpServer server;
  const std::string body = Pattern(1000);
  server.SetRoute("/file", Serving(body));
  // The partial file already holds the whole body, and the index below marks both slices full.
  WriteFile(partial_, body);
  const nlohmann::json index = {
      {"content_md5", ""},
      {"file_size", 1000},
      {"redirect_url", ""},
      {"slices",
       {{{"begin", 0}, {"capacity", 500}, {"end", 499}, {"index", 1}},
        {{"begin", 500}, {"capacity", 500}, {"end", 999}, {"index", 2}}}},
      {"target_tmp_file_path", partial_},
      {"update_time", static_cast<int64_t>(std::time(nullptr))},
      {"url", server.Url("/file")}};
  // The same prefix the index loader requires.
  WriteFile(index_, "SEGDL:SLICED-FILE-INDEX(2.00)" + index.dump());

  EXPECT_EQ(Run(server.Url("/file")), Result::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), body);
  EXPECT_EQ(server.Requests(), 1);  // the probe only
  EXPECT_TRUE(log_.Contains("All of slices have been downloaded.\n"));
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(index_));
}

// With a hash to check, no run ends with success unless the digest matched: also a resume that
// finds every slice complete, and a resource of 0 bytes.
TEST_F(SegdlRunTest, AWrongHashFailsEveryRunUntilTheRightOneIsGiven) {
  TestHttpServer server;
  const std::string body = Pattern(100000);
  server.SetRoute("/file", Serving(body));
  // A wrong digest with the length of an MD5 hex digest.
  fetcher_.options().hash_value = std::string(32, '0');
  // The second run finds every slice complete, yet the digest still fails it, and the files are
  // kept.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Run(server.Url("/file")), Result::HASH_VERIFY_NOT_PASS);
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_TRUE(fs::exists(partial_));
    EXPECT_TRUE(fs::exists(index_));
  }
  EXPECT_TRUE(log_.Contains("All of slices have been downloaded.\n"));
  // The GETs made so far, to show that the next run fetches nothing more.
  const size_t gets = GetRanges(server).size();

  // The right digest: the kept file now passes and is moved into place.
  fetcher_.options().hash_value = segdltest::Md5Hex(body);
  EXPECT_EQ(Run(server.Url("/file")), Result::SUCCESSED);
  EXPECT_TRUE(ReadFile(target_) == body);
  EXPECT_EQ(GetRanges(server).size(), gets);  // the kept file was checked, not fetched again
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(index_));
}

TEST_F(SegdlRunTest, AResourceChangedBetweenAStopAndTheResumeNeverEndsInSuccess) {
  constexpr int64_t kSlice = 64 * kKiB;
  const std::string first = Pattern(4 * kSlice);
  const std::string second(first.rbegin(), first.rend());  // same size, other bytes
  CutInto(4);
  fetcher_.options().hash_value = segdltest::Md5Hex(first);
  TestHttpServer server;
  Route stalling = Serving(first);
  // Stalls before any of its bytes, so nothing of the third slice is kept.
  stalling.faults = {Fault{Fault::Kind::kStall, {4}, 0}};  // the third slice's answer
  server.SetRoute("/file", stalling);
  const auto stopped = fetcher_.start(server.Url("/file"), target_, nullptr, nullptr, nullptr);
  // One slice at a time: the third slice is asked for once the first two are complete.
  ASSERT_TRUE(server.WaitForRequests(4));
  fetcher_.stop();
  ASSERT_EQ(stopped.get(), Result::CANCELED);
  // The first copy's two leading slices are kept; the rest will come from the second copy.
  ASSERT_EQ(IndexCapacities(index_), (std::vector<int64_t>{kSlice, kSlice, 0, 0}));

  // The resumed file joins the first copy's head to the second copy's tail: it matches neither.
  server.SetRoute("/file", Serving(second));
  // Neither digest matches the joined file. The second pass also works from the files the failed
  // first pass left.
  for (const std::string& hash : {segdltest::Md5Hex(first), segdltest::Md5Hex(second)}) {
    SCOPED_TRACE(hash);
    fetcher_.options().hash_value = hash;
    EXPECT_EQ(Run(server.Url("/file")), Result::HASH_VERIFY_NOT_PASS);
    EXPECT_FALSE(fs::exists(target_));
  }
}

TEST_F(SegdlRunTest, AnEmptyResourceIsCheckedAgainstTheDigestOfEmptyContent) {
  TestHttpServer server;
  server.SetRoute("/empty", Serving(""));
  struct Case {
    std::string name;
    int32_t hash_type;
    std::string hash_value;
    Result expected;
  };
  // Capital hex passes, so digests are compared without regard to case. Hash type 7 has no digest
  // and fails, and an empty hash_value skips the check.
  const std::vector<Case> cases = {
      {"wrong MD5", segdl::HASH_MD5, std::string(32, '0'), Result::HASH_VERIFY_NOT_PASS},
      {"right MD5", segdl::HASH_MD5, "d41d8cd98f00b204e9800998ecf8427e", Result::SUCCESSED},
      {"right SHA-256 in capitals", segdl::HASH_SHA256,
       "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", Result::SUCCESSED},
      {"unknown digest", 7, "00", Result::CALCULATE_HASH_FAILED},
      {"no hash", segdl::HASH_MD5, "", Result::SUCCESSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseTarget(c.name + ".bin");
    fetcher_.options().hash_type = c.hash_type;
    fetcher_.options().hash_value = c.hash_value;
    EXPECT_EQ(Run(server.Url("/empty")), c.expected);
    EXPECT_EQ(fs::exists(target_), c.expected == Result::SUCCESSED);
    if (c.expected == Result::SUCCESSED) {
      EXPECT_EQ(fs::file_size(target_), 0u);
    }
    // Unlike a failed hash on a non-empty body, the empty resource leaves no partial file or
    // index, whatever the result.
    EXPECT_FALSE(fs::exists(partial_));
    EXPECT_FALSE(fs::exists(index_));
  }
}

TEST_F(SegdlRunTest, AProbeThatGetsNoAnswerEndsByItsTimeOut) {
  TestHttpServer server;
  Route silent = Serving("0123456789");
  // The stalled answer never arrives, so only the probe's time-out can end it.
  silent.faults = {Fault{Fault::Kind::kStall, {}, -1}};
  server.SetRoute("/file", silent);
  // A short time-out keeps the test quick.
  fetcher_.options().fetch_file_info_timeout = 500;
  EXPECT_EQ(Run(server.Url("/file")), Result::FETCH_FILE_INFO_FAILED);
  // Both attempts reached the server, and no more.
  EXPECT_TRUE(server.WaitForRequests(2));
  EXPECT_EQ(server.Requests(), 2);
  // Code 28 is libcurl's time-out code.
  EXPECT_TRUE(log_.Contains("curl_easy_perform failed, CURLcode: 28(")) << log_.Text();
}

struct PauseCase {
  std::string name;
  bool stop_while_paused;
  Result expected;
};

TEST_F(SegdlRunTest, PauseHoldsTheTransfersUntilResumeOrStop) {
  const std::string body = Pattern(256 * kKiB);
  const std::vector<PauseCase> cases = {
      {"resumed", false, Result::SUCCESSED},
      {"stopped while paused", true, Result::CANCELED},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseTarget(c.name + ".bin");
    TestHttpServer server;
    server.SetRoute("/file", Serving(body));
    // Throttled so that the transfer is still going when the pause arrives.
    server.SetThrottle(128 * kKiB, 0);
    Reports reports;
    const auto future =
        fetcher_.start(server.Url("/file"), target_, reports.ResultFunctor(), reports.ProgressFunctor(), nullptr);
    // Waits until a transfer is under way.
    ASSERT_TRUE(server.WaitForBytesSent(32 * kKiB));
    fetcher_.pause();
    EXPECT_EQ(fetcher_.state(), EntryHandler::PAUSED);
    // Two reports at least 500 ms apart, both after the pause took hold, show the same bytes.
    const size_t seen = reports.progress().size();
    // Three more reports are awaited and the first is skipped, since it may have been taken before
    // the pause held.
    ASSERT_TRUE(reports.WaitForProgress(seen + 3));
    const auto progress = reports.progress();
    EXPECT_EQ(progress[seen + 1].downloaded, progress[seen + 2].downloaded);
    // Fewer than all bytes, so the pause held a transfer that was still running.
    EXPECT_LT(progress[seen + 2].downloaded, static_cast<int64_t>(body.size()));

    if (c.stop_while_paused) {
      fetcher_.stop();
    } else {
      fetcher_.resume();
    }
    EXPECT_EQ(future.get(), c.expected);
    EXPECT_EQ(fs::exists(target_), c.expected == Result::SUCCESSED);
    if (c.expected == Result::SUCCESSED) {
      EXPECT_TRUE(ReadFile(target_) == body);
    }
  }
}

struct ReportCase {
  std::string name;
  bool chunked;
  bool progress;
  bool speed;
};

TEST_F(SegdlRunTest, ProgressAndSpeedReportsComeFromTheirOwnThreadsAndEndBeforeTheResult) {
  const std::string body = Pattern(384 * kKiB);
  const std::vector<ReportCase> cases = {
      {"known size", false, true, true},
      {"unknown size", true, true, false},
      {"speed only", false, false, true},
  };
  // The default policy drops the bytes of an open-ended transfer when it ends, and the reported
  // total falls with them; kept bytes make the total a sum that only grows.
  fetcher_.options().uncompleted_slice_save_policy = segdl::KEEP_ALL;
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseTarget(c.name + ".bin");
    TestHttpServer server;
    Route route = Serving(body);
    route.chunked = c.chunked;
    server.SetRoute("/file", route);
    // At least 1.5 s: time for reports of both kinds.
    server.SetThrottle(256 * kKiB, 0);
    Reports reports;
    // A null functor asks for no reports of that kind.
    const auto future = fetcher_.start(server.Url("/file"), target_, reports.ResultFunctor(),
                                       c.progress ? reports.ProgressFunctor() : nullptr,
                                       c.speed ? reports.SpeedFunctor() : nullptr);
    // Every report must be in once the result is; the checks below rely on that.
    future.wait();

    const auto progress = reports.progress();
    EXPECT_EQ(progress.empty(), !c.progress);
    int64_t previous = 0;
    for (const auto& report : progress) {
      // A chunked answer has no known size, so it reports a total of -1.
      EXPECT_EQ(report.total, c.chunked ? -1 : static_cast<int64_t>(body.size()));
      // Downloaded bytes must never fall from one report to the next.
      EXPECT_GE(report.downloaded, previous);
      EXPECT_LE(report.downloaded, static_cast<int64_t>(body.size()));
      previous = report.downloaded;
    }
    const auto speeds = reports.speeds();
    EXPECT_EQ(speeds.empty(), !c.speed);
    int64_t sum = 0;
    for (const int64_t bytes : speeds) sum += bytes;
    // The speed reports together must not exceed the body.
    EXPECT_LE(sum, static_cast<int64_t>(body.size()));
    // No report may come after the result or on the thread that called start.
    EXPECT_FALSE(reports.reportedAfterResult());
    EXPECT_FALSE(reports.reportedOnCallerThread());
  }
}

}  // namespace
