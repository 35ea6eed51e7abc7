#include "reporting/event_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reporting/report_threads.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

namespace {

using reporting::ReportThreads;

constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// A getter that notes the thread each event is prepared on and, while held, keeps it there.
class ThreadProbe {
 public:
  std::string Note() {
    std::unique_lock lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    return "noted";
  }
  bool WaitForNotes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return threads_.size() >= count; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  bool held_ = true;
};

TEST(EventReporterTest, EventsGetThreadsOfTheirOwnUntilTheFirstReportHasGoneThrough) {
  Tolvex::ConfigureSdkLog(false);
  ThreadProbe probe;
  TolvexClient::set_common_param_getters({{"thread", [&probe] { return probe.Note(); }}});

  for (int i = 0; i < 3; ++i) EventReporter::Instance().ReportEvent("early", {{"n", std::to_string(i)}});
  // All three are held inside the SDK at once: each has its own thread.
  ASSERT_TRUE(probe.WaitForNotes(3));
  probe.Release();
  ASSERT_TRUE(ReportThreads::Instance().WaitIdle(kBound));

  EventReporter::Instance().ReportEvent("later", {});
  const std::vector<std::thread::id> threads = probe.threads();
  TolvexClient::set_common_param_getters({});
  ASSERT_EQ(threads.size(), 4u);  // the later event was prepared before ReportEvent returned
  const std::set<std::thread::id> early(threads.begin(), threads.begin() + 3);
  EXPECT_EQ(early.size(), 3u);
  EXPECT_FALSE(early.contains(std::this_thread::get_id()));
  EXPECT_EQ(threads[3], std::this_thread::get_id());
}

TEST(EventReporterTest, CgiMonitorValuesAreCutAtACharacterBoundary) {
  const size_t limit = reporting::kCgiMonitorValueLimit;
  struct Case {
    const char* name;
    std::string value;
    size_t kept;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"short", "GET", 3},
      {"exactly the limit", std::string(limit, 'a'), limit},
      {"one byte over", std::string(limit + 1, 'a'), limit},
      {"a character across the limit", std::string(limit - 1, 'a') + euro, limit - 1},
      {"a character ending at the limit", std::string(limit - 3, 'a') + euro + "b", limit},
  };
  for (const Case& c : cases) {
    const auto cut = reporting::CutCgiMonitorValues({{"cgi_request_response_body", c.value}, {"other", "x"}});
    EXPECT_EQ(cut.at("cgi_request_response_body"), c.value.substr(0, c.kept)) << c.name;
    EXPECT_EQ(cut.at("other"), "x") << c.name;
  }
}

TEST(ReportThreadsTest, ShutDownWaitsForReportingThreadsWithinItsBound) {
  std::latch release(1);
  std::latch started(1);
  ASSERT_TRUE(ReportThreads::Instance().Start([&] {
    started.count_down();
    release.wait();
  }));
  ASSERT_TRUE(ReportThreads::Instance().Start([] { throw std::runtime_error("ends quietly"); }));
  started.wait();
  EXPECT_FALSE(ReportThreads::Instance().StopAndWait(std::chrono::milliseconds(20)));
  // From now on a warm-up's pause ends at once.
  EXPECT_TRUE(ReportThreads::Instance().StoppingWithin(kBound));
  release.count_down();
  EXPECT_TRUE(ReportThreads::Instance().StopAndWait(kBound));
  // Nothing would wait for a thread started now.
  bool ran = false;
  EXPECT_FALSE(ReportThreads::Instance().Start([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
