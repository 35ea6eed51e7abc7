// The downloader's facade: rejected starts, the thread number, run control and the probe.

#include "segdl/fetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <tuple>
#include <thread>

#include "segdl/entry_handler.h"
#include "segdl/text.h"
#include "tests/segdl/verbose_log.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using segdl::EntryHandler;
using segdl::Fetcher;
using segdl::Result;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// What a start delivered through its callback and its future.
struct Delivery {
  Result from_callback = Result::SUCCESSED;
  // The thread that ran the callback, so tests can check that it is not the thread that called
  // start.
  std::thread::id callback_thread;
  Result from_future = Result::SUCCESSED;
};

// Records what a result callback delivered. The functor captures the shared_ptr by value, so the
// copy handed to the fetcher writes into the same State that Wait reads, whichever thread the
// fetcher calls it on.
class Calls {
 public:
  segdl::ResultFunctor Functor() {
    // Each call overwrites the result and thread and bumps the count under the mutex, so a second
    // delivery would show as a count of 2 in Wait.
    return [state = state_](Result result) {
      std::lock_guard lock(state->mutex);
      state->result = result;
      state->thread = std::this_thread::get_id();
      ++state->count;
    };
  }
  // Blocks on the future first and reads the record only then. A count of exactly 1 at that point
  // shows the callback ran once, and no later than the future became ready.
  Delivery Wait(const std::shared_future<Result>& future) const {
    const Result result = future.get();
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->count, 1);
    return Delivery{state_->result, state_->thread, result};
  }

 private:
  struct State {
    std::mutex mutex;
    Result result = Result::SUCCESSED;
    std::thread::id thread;
    int count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts without progress or speed callbacks and blocks until the run ends, returning what both
// the callback and the future delivered.
Delivery StartAndWait(Fetcher& fetcher, const std::string& url, const std::string& path) {
  Calls calls;
  return calls.Wait(fetcher.start(url, path, calls.Functor(), nullptr, nullptr));
}

// A route whose answer stalls. Tests use it to keep a run, from its probe on, in progress until
// something stops it.
Route Stalling() {
  Route route;
  route.body = "0123456789";
  route.faults = {Fault{Fault::Kind::kStall, {}, -1}};
  return route;
}

class SegdlFetcherTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, and the fetcher's verbose output goes to log_ so that tests can
  // look for lines in it.
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("fetcher");
    fetcher_.options().verbose_functor = log_.Functor();
  }

  TestHttpServer server_;
  fs::path dir_;
  segdltest::VerboseLog log_;
  // Declared last, so it is destroyed first: its run ends while the server and the log are still
  // alive.
  Fetcher fetcher_;
};

struct RejectionCase {
  std::string name;
  std::string url;
  std::string path;  // relative to the test folder unless it is empty
  Result expected;
};

TEST_F(SegdlFetcherTest, RejectedStartsDeliverTheirCodeThroughCallbackAndFuture) {
  const std::string url = server_.Url("/file");
  const std::vector<RejectionCase> cases = {
      {"empty URL", "", "a.bin", Result::INVALID_URL},
      {"empty path", url, "", Result::INVALID_TARGET_FILE_PATH},
      {"path ending in a separator", url, "sub/", Result::INVALID_TARGET_FILE_PATH},
      {"colon in the name", url, "a:b.bin", Result::INVALID_TARGET_FILE_PATH},
      {"question mark in the name", url, "a?.bin", Result::INVALID_TARGET_FILE_PATH},
      {"backslash in the name", url, "a\\b.bin", Result::INVALID_TARGET_FILE_PATH},
      {"star in the name", url, "a*.bin", Result::INVALID_TARGET_FILE_PATH},
      {"dot as the name", url, ".", Result::INVALID_TARGET_FILE_PATH},
      {"dot-dot as the name", url, "sub/..", Result::INVALID_TARGET_FILE_PATH},
      {"NUL in the path", url, std::string("a\0b.bin", 7), Result::INVALID_TARGET_FILE_PATH},
  };
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty path is passed on as it is; anything else is joined to the test folder. So "a.bin"
    // becomes dir_/a.bin, and "" does not turn into the folder itself.
    const std::string path = c.path.empty() ? std::string() : (dir_ / c.path).string();
    const Delivery delivery = StartAndWait(fetcher_, c.url, path);
    EXPECT_EQ(delivery.from_callback, c.expected);
    EXPECT_EQ(delivery.from_future, c.expected);
    // In each case, even a start that is rejected at once reports from a thread other than the
    // caller's.
    EXPECT_NE(delivery.callback_thread, std::this_thread::get_id());
  }
  // Nothing was stored, started or created.
  EXPECT_EQ(fetcher_.options().url, "");
  EXPECT_EQ(fetcher_.options().target_file_path, "");
  // Rejection comes before any request reaches the server, and before any folder such as "sub" is
  // made.
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SegdlFetcherTest, BlankUrlIsAcceptedStoredEmptyAndItsProbeFails) {
  // Unlike the empty URL above, a URL of spaces passes the check. It is trimmed to empty and fails
  // only at the probe.
  const Delivery delivery = StartAndWait(fetcher_, "   ", (dir_ / "a.bin").string());
  EXPECT_EQ(delivery.from_callback, Result::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(delivery.from_future, Result::FETCH_FILE_INFO_FAILED);
  EXPECT_NE(delivery.callback_thread, std::this_thread::get_id());
  EXPECT_EQ(fetcher_.options().url, "");
  // After the run the fetcher is back to STOPPED, with its stop event left set.
  EXPECT_EQ(fetcher_.state(), EntryHandler::STOPPED);
  EXPECT_TRUE(fetcher_.options().stop_event.isSet());
}

TEST_F(SegdlFetcherTest, AcceptedStartStoresTheTrimmedUrlAndTheFullPath) {
  const fs::path saved = fs::current_path();
  // The working folder belongs to the whole process. It is switched so the relative path resolves
  // inside the test folder, and restored before the checks.
  fs::current_path(dir_);
  // /missing has no route, so the probe fails, but only after the trimmed URL and the path were
  // stored.
  const Delivery delivery = StartAndWait(fetcher_, "  " + server_.Url("/missing") + "  ", "sub/./x/../a.bin");
  fs::current_path(saved);
  EXPECT_EQ(delivery.from_future, Result::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(fetcher_.options().url, server_.Url("/missing"));
  // The stored path is absolute and normalised: dropping "." and "x/.." from sub/./x/../a.bin
  // gives dir_/sub/a.bin.
  EXPECT_EQ(fetcher_.options().target_file_path, (dir_ / "sub" / "a.bin").string());
}

TEST_F(SegdlFetcherTest, SetThreadNumTakesOneToOneHundred) {
  // Values below 1 become 1, while values above 100 leave the current number. So 0 after 8 gives
  // 1, and 1000 after 5 keeps 5; that is why 5 is set first. 101 after 100 gives 100 under either
  // rule.
  const std::vector<std::pair<int, int>> cases = {{8, 8}, {0, 1}, {-3, 1}, {1, 1}, {100, 100}, {101, 100}, {5, 5}, {1000, 5}};
  for (const auto& [n, expected] : cases) {
    SCOPED_TRACE(n);
    fetcher_.setThreadNum(n);
    EXPECT_EQ(fetcher_.options().thread_num, expected);
  }
}

TEST_F(SegdlFetcherTest, ASecondStartIsRejectedWhileTheFirstRunsWhichStopEnds) {
  server_.SetRoute("/stall", Stalling());
  // Differs from the later 8, so an accepted change would show.
  fetcher_.setThreadNum(2);
  Calls first;
  const auto first_future = fetcher_.start(server_.Url("/stall"), (dir_ / "a.bin").string(), first.Functor(), nullptr, nullptr);
  // The probe of the stalled route has reached the server, so the run is under way.
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_EQ(fetcher_.state(), EntryHandler::DOWNLOADING);

  // Refused before any request: the request count of 1 checked below covers only the first probe.
  const Delivery second = StartAndWait(fetcher_, server_.Url("/other"), (dir_ / "b.bin").string());
  EXPECT_EQ(second.from_callback, Result::ALREADY_DOWNLOADING);
  EXPECT_EQ(second.from_future, Result::ALREADY_DOWNLOADING);
  EXPECT_EQ(fetcher_.options().url, server_.Url("/stall"));

  // Neither the thread number nor, before the run has its slices, the pause state changes.
  fetcher_.setThreadNum(8);
  EXPECT_EQ(fetcher_.options().thread_num, 2);
  fetcher_.pause();
  EXPECT_EQ(fetcher_.state(), EntryHandler::DOWNLOADING);
  fetcher_.resume();
  EXPECT_EQ(fetcher_.state(), EntryHandler::DOWNLOADING);

  // Stop cuts the stalled probe short, and the first start's callback and future both report
  // CANCELED.
  fetcher_.stop();
  const Delivery ended = first.Wait(first_future);
  EXPECT_EQ(ended.from_callback, Result::CANCELED);
  EXPECT_EQ(ended.from_future, Result::CANCELED);
  EXPECT_EQ(fetcher_.state(), EntryHandler::STOPPED);
  // The stopped probe was not tried again.
  EXPECT_EQ(server_.Requests(), 1);

  // Once the run has ended the next start is accepted.
  EXPECT_EQ(StartAndWait(fetcher_, "   ", (dir_ / "a.bin").string()).from_future, Result::FETCH_FILE_INFO_FAILED);
}

TEST_F(SegdlFetcherTest, StopRightAfterStartEndsTheRunAsCanceled) {
  server_.SetRoute("/stall", Stalling());
  Calls calls;
  // Stop comes before the probe may even have reached the server; the run still ends as CANCELED.
  const auto future = fetcher_.start(server_.Url("/stall"), (dir_ / "a.bin").string(), calls.Functor(), nullptr, nullptr);
  fetcher_.stop();
  EXPECT_EQ(calls.Wait(future).from_callback, Result::CANCELED);
}

TEST_F(SegdlFetcherTest, UserStopEventEndsTheRun) {
  server_.SetRoute("/stall", Stalling());
  segdl::Event user_stop;
  // Set before the start, so the run is canceled at once. The event is reached through a pointer
  // in the options, so it has to outlive the run; StartAndWait ensures this by blocking.
  user_stop.set();
  fetcher_.options().user_stop_event = &user_stop;
  EXPECT_EQ(StartAndWait(fetcher_, server_.Url("/stall"), (dir_ / "a.bin").string()).from_future, Result::CANCELED);
}

TEST_F(SegdlFetcherTest, StopAndResumeWithoutARunDoNothing) {
  // With no run, none of these calls changes the state.
  fetcher_.stop();
  fetcher_.resume();
  fetcher_.pause();
  EXPECT_EQ(fetcher_.state(), EntryHandler::STOPPED);
}

TEST_F(SegdlFetcherTest, DestroyingTheFacadeStopsItsRun) {
  server_.SetRoute("/stall", Stalling());
  Calls calls;
  std::shared_future<Result> future;
  {
    // Destroyed at the end of this block while its probe is stalled; the future and the Calls
    // record outlive it.
    Fetcher fetcher;
    future = fetcher.start(server_.Url("/stall"), (dir_ / "a.bin").string(), calls.Functor(), nullptr, nullptr);
    // Waiting for the request puts the destruction in the middle of the run, not before the run
    // reached the server.
    ASSERT_TRUE(server_.WaitForRequests(1));
  }
  EXPECT_EQ(calls.Wait(future).from_future, Result::CANCELED);
}

// expected_requests is retry_times plus one, since the first attempt and each retry reach the
// server.
struct ProbeFailure {
  std::string name;
  std::optional<Route> route;  // none: the path is unknown (404)
  int32_t retry_times;
  int64_t expected_requests;
};

TEST_F(SegdlFetcherTest, FailedProbesAreRetriedThenFail) {
  Route forbidden;
  forbidden.body = "no";
  forbidden.status = 403;
  Route dangling;
  dangling.status = 302;
  const std::vector<ProbeFailure> cases = {
      {"403", forbidden, 1, 2},
      {"403 without retries", forbidden, 0, 1},
      {"302 without a location", dangling, 1, 2},
      {"404", std::nullopt, 2, 3},
  };
  for (const ProbeFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps Requests() to this case alone, while fetcher_ and its log are
    // reused.
    TestHttpServer server;
    // Without a route the path is unknown to the server.
    if (c.route) server.SetRoute("/file", *c.route);
    // With 1 retry a 403 is asked for twice; with 0 retries, once.
    fetcher_.options().fetch_file_info_retry_times = c.retry_times;
    EXPECT_EQ(StartAndWait(fetcher_, server.Url("/file"), (dir_ / "a.bin").string()).from_future,
              Result::FETCH_FILE_INFO_FAILED);
    EXPECT_EQ(server.Requests(), c.expected_requests);
  }
  // log_ gathers all four cases, so these lines may come from any of them.
  EXPECT_TRUE(log_.Contains("HTTP response code error, code: 403.\n"));
  EXPECT_TRUE(log_.Contains("Fetching file size failed, retry...\n"));
  EXPECT_TRUE(log_.Contains("Fetch file size failed.\n"));
}

TEST_F(SegdlFetcherTest, AnEmptyResourceGivesAnEmptyTargetAtOnce) {
  // A default Route serves no body, so the resource is 0 bytes long.
  server_.SetRoute("/empty", Route{});
  const fs::path target = dir_ / "sub" / "empty.bin";
  // The missing "sub" folder is made and the target is written directly, with no partial file or
  // index left behind.
  EXPECT_EQ(StartAndWait(fetcher_, server_.Url("/empty"), target.string()).from_future, Result::SUCCESSED);
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(target.string() + ".temp"));
  EXPECT_FALSE(fs::exists(target.string() + ".segindex"));
}

struct ProbeCase {
  std::string name;
  std::string path;
  std::vector<std::string> log_lines;
};

// The probe's findings show in the run's log.
TEST_F(SegdlFetcherTest, TheProbeReadsSizeRangeSupportMd5AndFollowsRedirects) {
  Route plain;
  plain.body = "0123456789";
  // Given in capitals; the log below shows it as the server sent it.
  plain.content_md5 = "0123456789ABCDEF";
  Route chunked = plain;
  chunked.chunked = true;
  Route no_ranges = plain;
  // The size is still read, but the log shows a single open-ended slice, so range support counts
  // as absent.
  no_ranges.accept_ranges = "None";
  Route to_chunked;
  to_chunked.status = 302;
  // A relative Location; hop below uses an absolute one.
  to_chunked.location = "/chunked";
  Route hop;
  hop.status = 301;
  hop.location = server_.Url("/plain");
  server_.SetRoute("/plain", plain);
  server_.SetRoute("/chunked", chunked);
  server_.SetRoute("/no-ranges", no_ranges);
  server_.SetRoute("/to-chunked", to_chunked);
  server_.SetRoute("/hop", hop);

  // "<1> [0~9] (10)" is one slice covering all ten bytes. "<0> [0~-1] (*)" is one open-ended slice
  // for an answer without usable ranges or size. After the 301, the logged redirect URL is empty.
  const std::vector<ProbeCase> cases = {
      {"plain", "/plain", {"File size: 10.\n", "Content MD5: 0123456789ABCDEF.\n", "<1> [0~9] (10), Disk: 0, Buffer: 0\r\n"}},
      {"chunked", "/chunked", {"File size: -1.\n", "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"}},
      {"Accept-Ranges none", "/no-ranges", {"File size: 10.\n", "<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"}},
      // The redirect answer's "Content-Length: 0" does not count for the final answer.
      {"redirect to chunked", "/to-chunked", {"File size: -1.\n"}},
      {"redirect", "/hop", {"File size: 10.\n", "Redirect URL: .\n"}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A log per case, so a line matched here cannot come from an earlier case.
    segdltest::VerboseLog log;
    fetcher_.options().verbose_functor = log.Functor();
    // The result is not checked; only the probe's log lines matter.
    StartAndWait(fetcher_, server_.Url(c.path), (dir_ / (c.name + ".bin")).string());
    for (const std::string& line : c.log_lines) EXPECT_TRUE(log.Contains(line)) << line << " in\n" << log.Text();
  }
}

TEST_F(SegdlFetcherTest, TheProbeSendsExtraHeadersAndCanUseGet) {
  Route plain;
  plain.body = "0123456789";
  server_.SetRoute("/plain", plain);
  fetcher_.options().http_headers = {{"X-One", "1"}, {"X-Two", "2"}};
  // false makes the probe send GET instead of HEAD.
  fetcher_.options().fetch_file_info_head_method = false;
  StartAndWait(fetcher_, server_.Url("/plain"), (dir_ / "a.bin").string());
  const auto recorded = server_.Recorded();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded[0].method, "GET");
  // Header names are looked up in lower case, the form in which the test server records them.
  EXPECT_EQ(recorded[0].headers.at("x-one"), "1");
  EXPECT_EQ(recorded[0].headers.at("x-two"), "2");
  EXPECT_TRUE(log_.Contains("File size: 10.\n"));
}

TEST_F(SegdlFetcherTest, HttpsCertificatesAreVerified) {
  Route plain;
  plain.body = "0123456789";
  // Signed by the shared test CA.
  TestHttpServer trusted(Scheme::kHttps);
  trusted.SetRoute("/plain", plain);
  const testsupport::TestCa other_ca("Untrusted Test CA");
  // Signed by a CA that the fetcher's options do not name.
  TestHttpServer untrusted(Scheme::kHttps, &other_ca);
  untrusted.SetRoute("/plain", plain);

  Fetcher fetcher;  // made after the shared test CA, so its options trust it
  EXPECT_EQ(fetcher.options().ca_file, testsupport::SharedTestCaFile().string());
  segdltest::VerboseLog log;
  fetcher.options().verbose_functor = log.Functor();
  StartAndWait(fetcher, trusted.Url("/plain"), (dir_ / "a.bin").string());
  EXPECT_TRUE(log.Contains("File size: 10.\n")) << log.Text();

  EXPECT_EQ(StartAndWait(fetcher, untrusted.Url("/plain"), (dir_ / "b.bin").string()).from_future,
            Result::FETCH_FILE_INFO_FAILED);
  // The certificate check fails during the handshake, so the server records no request.
  EXPECT_EQ(untrusted.Requests(), 0);
}

TEST(SegdlResultTextTest, EveryCodeHasItsName) {
  const std::vector<std::pair<Result, std::string>> samples = {
      {Result::SUCCESSED, "SUCCESSED"},
      {Result::INVALID_FETCH_FILE_INFO_RETRY_TIMES, "INVALID_FETCH_FILE_INFO_RETRY_TIMES"},
      {Result::CANCELED, "CANCELED"},
      {Result::NOT_CLEARLY_RESULT, "NOT_CLEARLY_RESULT"},
  };
  for (const auto& [code, text] : samples) EXPECT_EQ(segdl::ResultText(code), text);
  std::set<std::string> names;
  // A set drops duplicates, so 34 entries means codes 0 to 33 each have their own name, and the
  // next check shows none is empty. Code 34, past the end, gives an empty string.
  for (int32_t code = 0; code < 34; ++code) names.insert(segdl::ResultText(static_cast<Result>(code)));
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(names.count(""), 0u);
  EXPECT_STREQ(segdl::ResultText(static_cast<Result>(34)), "");
}

TEST(SegdlEventTest, WaitEndsWhenTheFlagIsSet) {
  segdl::Event event;
  // An unset event times out and returns false.
  EXPECT_FALSE(event.wait(10));
  std::thread setter([&] { event.set(); });
  // Setting the event from another thread ends the wait with true; the long limit only bounds a
  // hang.
  EXPECT_TRUE(event.wait(60000));
  setter.join();
  EXPECT_TRUE(event.isSet());
  event.clear();
  EXPECT_FALSE(event.isSet());
}

TEST(SegdlTextTest, AsciiCaseOnly) {
  // Only ASCII letters change; the multibyte sequence passes through untouched.
  EXPECT_EQ(segdl::ToLower("AbC-\xc3\x84Z"), "abc-\xc3\x84z");
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"ABCdef", "abcDEF", true}, {"abc", "abcd", false}, {"\xc3\x84", "\xc3\xa4", false}, {"", "", true}};
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(segdl::IEquals(a, b), equal) << a << " " << b;
}

TEST(SegdlOutputVerboseTest, LongTextsArriveWhole) {
  std::string received;
  const std::string part(3000, 'x');
  // The 3000 characters are formatted into one text. Each call overwrites received, so a text
  // delivered in pieces would leave only its last piece and fail the check.
  segdl::OutputVerbose([&](const std::string& text) { received = text; }, "<%s|%d>\n", part.c_str(), 7);
  EXPECT_EQ(received, "<" + part + "|7>\n");
}

}  // namespace
