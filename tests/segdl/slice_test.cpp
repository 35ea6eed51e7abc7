// Slices, the partial file and its helpers.

#include "segdl/slice.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <tuple>

#include "segdl/files.h"
#include "segdl/paths.h"
#include "segdl/slice_manager.h"
#include "segdl/target_file.h"
#include "tests/segdl/verbose_log.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using segdl::Options;
using segdl::Result;
using segdl::Slice;
using segdl::SliceManager;
using testsupport::ReadFile;
using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::WriteFile;

using Cut = std::tuple<int32_t, int64_t, int64_t>;  // index, begin, end

// Flattens each slice into an (index, begin, end) tuple so a whole cut list can be checked with
// one equality, in the manager's slice order.
std::vector<Cut> CutsOf(const SliceManager& manager) {
  std::vector<Cut> cuts;
  for (const auto& slice : manager.slices) cuts.emplace_back(slice->index(), slice->begin(), slice->end());
  return cuts;
}

// Each test gets its own directory, options aimed at file.bin inside it, a verbose log to search,
// and a curl multi handle that the tests drive themselves instead of the manager.
class SegdlSliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("slice");
    options_.target_file_path = (dir_ / "file.bin").string();
    options_.verbose_functor = log_.Functor();
    multi_ = curl_multi_init();
  }
  void TearDown() override {
    // The manager's slice list is emptied while multi_ still exists, before the multi handle is
    // cleaned up.
    if (manager_) manager_->slices.clear();
    curl_multi_cleanup(multi_);
  }

  // A slice set of `file_size` bytes with a fresh partial file and no slices.
  std::shared_ptr<SliceManager> Manager(int64_t file_size) {
    // The old partial file is deleted first because creating a fixed-size file keeps any leading
    // bytes already there, and the content checks expect zeros.
    fs::remove(options_.target_file_path + ".temp");
    manager_ = SliceManager::create(&options_, "");
    manager_->file_size = file_size;
    // makeSlices is called only so it creates and opens the partial file; the slices it cuts are
    // dropped at once, so each test adds its own hand-made slices.
    EXPECT_EQ(manager_->makeSlices(false), Result::SUCCESSED);
    manager_->slices.clear();
    return manager_;
  }

  // Drives the started transfers to their end; the transfer results in start order.
  std::vector<CURLcode> RunTransfers(const std::vector<std::shared_ptr<Slice>>& started) {
    // running starts at 1 so perform runs at least once; it then holds the number of transfers
    // still active, and the poll waits up to a second for socket activity between rounds.
    int running = 1;
    while (running > 0) {
      EXPECT_EQ(curl_multi_perform(multi_, &running), CURLM_OK);
      if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Finished-transfer messages are matched to the started slices by easy handle; a slice that
    // reports no DONE message keeps CURLE_OK.
    std::vector<CURLcode> codes(started.size(), CURLE_OK);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      for (size_t i = 0; i < started.size(); ++i) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == started[i]->curl()) codes[i] = message->data.result;
      }
    }
    return codes;
  }

  fs::path dir_;
  segdltest::VerboseLog log_;
  Options options_;
  std::shared_ptr<SliceManager> manager_;
  CURLM* multi_ = nullptr;
};

// policy and value go into slice_policy and slice_policy_value, accept_ranges is passed to
// makeSlices, and cuts is the expected (index, begin, end) list.
struct MakeSlicesCase {
  std::string name;
  int32_t policy;
  int64_t value;
  int64_t file_size;
  bool accept_ranges;
  std::vector<Cut> cuts;
};

TEST_F(SegdlSliceTest, MakeSlicesCutsByPolicy) {
  // FIXED_NUM 3 on 10 bytes gives 3-byte slices and the last takes the remainder, 6~9; AUTO keeps
  // 15728640 bytes whole but cuts one more byte at 10485760. Unknown size or no range support
  // gives one open-ended slice, index 0 with end -1. Empty cut lists still report success.
  const std::vector<MakeSlicesCase> cases = {
      {"AUTO at 15 MiB", segdl::AUTO, 0, 15728640, true, {{1, 0, 15728639}}},
      {"AUTO above 15 MiB", segdl::AUTO, 0, 15728641, true, {{1, 0, 10485759}, {2, 10485760, 15728640}}},
      {"FIXED_NUM 3", segdl::FIXED_NUM, 3, 10, true, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"FIXED_NUM 20", segdl::FIXED_NUM, 20, 10, true, {}},
      {"FIXED_NUM 0", segdl::FIXED_NUM, 0, 10, true, {}},
      {"FIXED_SIZE 4", segdl::FIXED_SIZE, 4, 10, true, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"FIXED_SIZE 0", segdl::FIXED_SIZE, 0, 10, true, {}},
      {"FIXED_SIZE beyond any size", segdl::FIXED_SIZE, INT64_MAX, 10, true, {{1, 0, 9}}},
      {"unknown policy", 7, 4, 10, true, {}},
      {"unknown size", segdl::AUTO, 0, -1, true, {{0, 0, -1}}},
      {"no range support", segdl::FIXED_SIZE, 4, 10, false, {{0, 0, -1}}},
  };
  for (const MakeSlicesCase& c : cases) {
    SCOPED_TRACE(c.name);
    options_.slice_policy = c.policy;
    options_.slice_policy_value = c.value;
    auto manager = SliceManager::create(&options_, "");
    manager->file_size = c.file_size;
    EXPECT_EQ(manager->makeSlices(c.accept_ranges), Result::SUCCESSED);
    EXPECT_EQ(CutsOf(*manager), c.cuts);
    for (const auto& slice : manager->slices) EXPECT_EQ(slice->status(), Slice::IDLE);
    // The partial file has its final length at once.
    EXPECT_EQ(fs::file_size(options_.target_file_path + ".temp"), static_cast<uintmax_t>(std::max<int64_t>(c.file_size, 0)));
    ASSERT_TRUE(manager->partialFile());
    manager->slices.clear();
  }
}

// "plain" is an ordinary file, so a path that uses it as a folder cannot be made; the failure
// leaves no slices and no open partial file.
TEST_F(SegdlSliceTest, MakeSlicesFailsWhenThePartialFileCannotBeMade) {
  WriteFile(dir_ / "plain", "x");
  options_.target_file_path = (dir_ / "plain" / "file.bin").string();
  auto manager = SliceManager::create(&options_, "");
  manager->file_size = 10;
  EXPECT_EQ(manager->makeSlices(true), Result::CREATE_TARGET_FILE_FAILED);
  EXPECT_TRUE(manager->slices.empty());
  EXPECT_FALSE(manager->partialFile());
}

TEST_F(SegdlSliceTest, SlicesAndPathsOfTheSet) {
  options_.slice_policy = segdl::FIXED_NUM;
  options_.slice_policy_value = 2;
  // The second argument is kept as redirect_url.
  auto manager = SliceManager::create(&options_, "http://redirect.invalid/x");
  EXPECT_EQ(manager->redirect_url, "http://redirect.invalid/x");
  EXPECT_EQ(manager->file_size, 0);
  EXPECT_EQ(manager->indexFilePath(), options_.target_file_path + ".segindex");
  EXPECT_EQ(manager->partialFilePath(), options_.target_file_path + ".temp");
  manager->file_size = 10;
  ASSERT_EQ(manager->makeSlices(true), Result::SUCCESSED);
  // Each slice is logged as <index> [begin~end] (length) with its disk and buffer counts; 10 bytes
  // in two slices gives 0~4 and 5~9 of 5 bytes each.
  EXPECT_TRUE(log_.Contains("<1> [0~4] (5), Disk: 0, Buffer: 0\r\n<2> [5~9] (5), Disk: 0, Buffer: 0\r\n"));
  EXPECT_EQ(manager->downloadedBytes(), 0);
  manager->slices.clear();

  // A slice whose held bytes equal its length (0~999 is 1000 bytes) starts COMPLETED; 999 bytes
  // leaves it IDLE, and an open-ended slice stays IDLE whatever it holds.
  EXPECT_EQ(Slice(1, 0, 999, 1000, manager).status(), Slice::COMPLETED);
  EXPECT_EQ(Slice(1, 0, 999, 999, manager).status(), Slice::IDLE);
  EXPECT_EQ(Slice(0, 0, -1, 1000, manager).status(), Slice::IDLE);
}

TEST_F(SegdlSliceTest, OnBodyBuffersWritesInOrderAndNeverBeyondTheRange) {
  TestHttpServer server;
  options_.url = server.Url("/never-fetched");
  auto manager = Manager(100);
  // Bytes 10..49 of a 100-byte file, 40 bytes, with a 10-byte buffer; the URL is never fetched
  // because no transfer is run.
  auto slice = std::make_shared<Slice>(1, 10, 49, 0, manager);
  manager->slices.push_back(slice);
  ASSERT_EQ(slice->start(multi_, 10, 0), Result::SUCCESSED);
  EXPECT_EQ(slice->status(), Slice::DOWNLOADING);

  const std::string data = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40 bytes: the whole range
  // 5 + 4 = 9 bytes fit the buffer, so nothing reaches disk yet (capacity 0) while downloadedBytes
  // already counts all 9.
  EXPECT_TRUE(slice->onBody(data.data(), 5));
  EXPECT_TRUE(slice->onBody(data.data() + 5, 4));
  EXPECT_EQ(slice->buffered(), 9);
  EXPECT_EQ(slice->capacity(), 0);
  EXPECT_EQ(manager->downloadedBytes(), 9);
  // Three more do not fit: the buffer is written first.
  EXPECT_TRUE(slice->onBody(data.data() + 9, 3));
  EXPECT_EQ(slice->capacity(), 9);
  EXPECT_EQ(slice->buffered(), 3);
  // A chunk larger than the whole buffer is written directly after the buffer.
  EXPECT_TRUE(slice->onBody(data.data() + 12, 25));
  EXPECT_EQ(slice->capacity(), 37);
  EXPECT_EQ(slice->buffered(), 0);
  // More than the range holds is refused and nothing is written.
  EXPECT_FALSE(slice->onBody(data.data() + 37, 5));
  EXPECT_EQ(slice->capacity(), 37);
  EXPECT_TRUE(log_.Contains("Slice<1> received more than its range.\n"));
  // Exactly the last 3 bytes fit, are buffered, and reach disk only through flushAll.
  EXPECT_TRUE(slice->onBody(data.data() + 37, 3));
  EXPECT_EQ(slice->buffered(), 3);
  EXPECT_TRUE(manager->flushAll());
  EXPECT_EQ(slice->capacity(), 40);
  EXPECT_EQ(slice->buffered(), 0);

  const std::string file = ReadFile(options_.target_file_path + ".temp");
  // 10 untouched zero bytes, the 40 written bytes at offset 10, then 50 zero bytes up to the
  // file's 100.
  EXPECT_EQ(file, std::string(10, '\0') + data + std::string(50, '\0'));
  EXPECT_EQ(slice->stop(multi_), Result::SUCCESSED);
  // stop releases the slice's curl handle.
  EXPECT_EQ(slice->curl(), nullptr);
}

struct SavePolicyCase {
  int32_t status;
  int32_t policy;
  bool keeps;
};

TEST_F(SegdlSliceTest, StopAppliesTheSavePolicy) {
  TestHttpServer server;
  options_.url = server.Url("/never-fetched");
  const int32_t unfinished = segdl::DISCARD_UNFINISHED, failed = segdl::DISCARD_FAILED, all = segdl::KEEP_ALL;
  // KEEP_ALL keeps every status, DISCARD_FAILED drops only FAILED, and DISCARD_UNFINISHED drops
  // DOWNLOADING, FAILED and ENDED_UNVERIFIED; IDLE, PICKED and COMPLETED are kept under all three.
  const std::vector<SavePolicyCase> cases = {
      {Slice::IDLE, unfinished, true},          {Slice::IDLE, failed, true},          {Slice::IDLE, all, true},
      {Slice::PICKED, unfinished, true},        {Slice::PICKED, failed, true},        {Slice::PICKED, all, true},
      {Slice::COMPLETED, unfinished, true},     {Slice::COMPLETED, failed, true},     {Slice::COMPLETED, all, true},
      {Slice::DOWNLOADING, unfinished, false},  {Slice::DOWNLOADING, failed, true},   {Slice::DOWNLOADING, all, true},
      {Slice::FAILED, unfinished, false},       {Slice::FAILED, failed, false},       {Slice::FAILED, all, true},
      {Slice::ENDED_UNVERIFIED, unfinished, false}, {Slice::ENDED_UNVERIFIED, failed, true}, {Slice::ENDED_UNVERIFIED, all, true},
  };
  for (const SavePolicyCase& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + " policy " + std::to_string(c.policy));
    options_.uncompleted_slice_save_policy = c.policy;
    auto manager = Manager(40);
    auto slice = std::make_shared<Slice>(1, 0, 39, 0, manager);
    manager->slices.push_back(slice);
    ASSERT_EQ(slice->start(multi_, 10, 0), Result::SUCCESSED);
    const std::string data(18, 'd');
    // 15 bytes exceed the 10-byte buffer and go straight to disk; the next 3 stay buffered.
    // Keeping flushes them for a capacity of 18, dropping discards them and resets capacity to 0,
    // but the 15 bytes already on disk remain and bytes 15..17 stay zero.
    ASSERT_TRUE(slice->onBody(data.data(), 15));  // written directly
    ASSERT_TRUE(slice->onBody(data.data(), 3));   // buffered
    slice->setStatus(c.status);
    EXPECT_EQ(slice->stop(multi_), Result::SUCCESSED);
    EXPECT_EQ(slice->capacity(), c.keeps ? 18 : 0);
    EXPECT_EQ(slice->buffered(), 0);
    EXPECT_EQ(ReadFile(options_.target_file_path + ".temp").substr(0, 18), c.keeps ? data : data.substr(0, 15) + std::string(3, '\0'));
    manager->slices.clear();
  }
}

// The reporting tasks sum the slices while the run receives: a flush, which moves the buffered
// bytes into the file, never makes that sum fall.
TEST_F(SegdlSliceTest, ReceivedBytesNeverFallWhileTheBufferIsWritten) {
  TestHttpServer server;
  options_.url = server.Url("/never-fetched");
  constexpr int64_t kChunk = 64;
  constexpr int64_t kChunks = 40000;
  // 64 × 40000 = 2,560,000 bytes in one slice.
  auto manager = Manager(kChunk * kChunks);
  auto slice = std::make_shared<Slice>(1, 0, kChunk * kChunks - 1, 0, manager);
  manager->slices.push_back(slice);
  ASSERT_EQ(slice->start(multi_, 2 * kChunk, 0), Result::SUCCESSED);  // a write every second chunk

  // highest and fell_to are written only by the reporter and read here after join; receiving is
  // atomic because it is changed while the reporter runs.
  std::atomic<bool> receiving{true};
  int64_t highest = 0;
  int64_t fell_to = -1;
  // The latch makes sure the reporter is sampling before the first chunk arrives.
  std::latch reporting(1);
  std::thread reporter([&] {
    reporting.count_down();
    // Sampling stops at the first fall, so fell_to holds the first lower sum seen.
    while (receiving && fell_to < 0) {
      const int64_t sum = manager->downloadedBytes();
      if (sum < highest) fell_to = sum;
      highest = std::max(highest, sum);
    }
  });
  reporting.wait();
  const std::string chunk(kChunk, 'r');
  bool kept = true;
  // Feeding stops early if a chunk is refused.
  for (int64_t i = 0; i < kChunks && kept; ++i) kept = slice->onBody(chunk.data(), kChunk);
  receiving = false;
  reporter.join();
  EXPECT_TRUE(kept);
  EXPECT_EQ(fell_to, -1) << "after " << highest;
  EXPECT_EQ(manager->downloadedBytes(), kChunk * kChunks);
  EXPECT_EQ(slice->stop(multi_), Result::SUCCESSED);
}

TEST_F(SegdlSliceTest, RangedSlicesWriteTheirPartsOf206Answers) {
  TestHttpServer server;
  Route route;
  route.body = "0123456789";
  server.SetRoute("/file", route);
  options_.url = server.Url("/file");
  options_.http_headers = {{"X-Slice", "yes"}};
  auto manager = Manager(10);
  auto first = std::make_shared<Slice>(1, 0, 4, 0, manager);
  // Capacity 2 means bytes 5 and 6 are taken as held, so only 7-9 is requested and offsets 5..6
  // stay zero on disk.
  auto second = std::make_shared<Slice>(2, 5, 9, 2, manager);  // resumes at 7
  manager->slices = {first, second};
  ASSERT_EQ(first->start(multi_, 4, 0), Result::SUCCESSED);
  ASSERT_EQ(second->start(multi_, 0, 1000), Result::SUCCESSED);
  EXPECT_EQ(RunTransfers({first, second}), (std::vector<CURLcode>{CURLE_OK, CURLE_OK}));
  first->setStatus(Slice::COMPLETED);
  second->setStatus(Slice::COMPLETED);
  EXPECT_EQ(first->stop(multi_), Result::SUCCESSED);
  EXPECT_EQ(second->stop(multi_), Result::SUCCESSED);
  EXPECT_EQ(first->capacity(), 5);
  EXPECT_EQ(second->capacity(), 5);
  EXPECT_EQ(ReadFile(options_.target_file_path + ".temp"), std::string("01234") + std::string(2, '\0') + "789");
  EXPECT_TRUE(log_.Contains("Slice<1>, Range: 0-4.\n"));
  EXPECT_TRUE(log_.Contains("Slice<2>, Range: 7-9.\n"));
  // Ranges are gathered into a set because the two transfers run at once and their request order
  // is not fixed; header names are looked up in lower case as recorded.
  std::set<std::string> ranges;
  for (const auto& request : server.Recorded()) {
    ranges.insert(request.range);
    EXPECT_EQ(request.headers.at("x-slice"), "yes");
  }
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-4", "bytes=7-9"}));
}

// The route to serve, the slice's range, and the bytes it already holds.
struct RefusedAnswerCase {
  std::string name;
  Route route;
  int64_t begin, end, capacity;
};

// A slice writes only the answer it asked for: anything else ends its transfer with nothing
// written.
TEST_F(SegdlSliceTest, SlicesRefuseAnswersThatAreNotTheirRange) {
  // ignores answers 200 with the whole body, busy answers 503, and longer has 12 bytes so its
  // total size differs from the manager's 10.
  Route ignores;
  ignores.body = "0123456789";
  ignores.honour_ranges = false;
  Route busy;
  busy.body = "server busy";
  busy.status = 503;
  Route longer;
  longer.body = "0123456789AB";  // the resource changed size: Content-Range says /12
  const std::vector<RefusedAnswerCase> cases = {
      {"ranges ignored", ignores, 5, 9, 0},
      {"error answer", busy, 5, 9, 0},
      {"other total size", longer, 5, 9, 0},
      {"open-ended resume with ranges ignored", ignores, 0, -1, 4},
  };
  for (const RefusedAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.SetRoute("/file", c.route);
    options_.url = server.Url("/file");
    // With KEEP_ALL stop never resets capacity, so an unchanged capacity proves nothing was
    // counted as written.
    options_.uncompleted_slice_save_policy = segdl::KEEP_ALL;
    auto manager = Manager(10);
    auto slice = std::make_shared<Slice>(1, c.begin, c.end, c.capacity, manager);
    manager->slices = {slice};
    ASSERT_EQ(slice->start(multi_, 0, 0), Result::SUCCESSED);
    // The transfer must end with an error code, and the file stays all zeros.
    EXPECT_NE(RunTransfers({slice})[0], CURLE_OK);
    slice->stop(multi_);
    EXPECT_EQ(slice->capacity(), c.capacity);
    EXPECT_EQ(ReadFile(options_.target_file_path + ".temp"), std::string(10, '\0'));
    manager->slices.clear();
  }
}

TEST_F(SegdlSliceTest, OpenEndedSlicesTakeTheWholeBodyOrResumeAtTheirOffset) {
  TestHttpServer server;
  Route chunked;
  chunked.body = "0123456789";
  chunked.chunked = true;
  Route plain;
  plain.body = "0123456789";
  server.SetRoute("/chunked", chunked);
  server.SetRoute("/plain", plain);

  options_.url = server.Url("/chunked");
  // Unknown size gives an empty partial file; the chunked answer has no length, and the open-ended
  // slice takes all 10 bytes.
  auto unknown = Manager(-1);
  auto whole = std::make_shared<Slice>(0, 0, -1, 0, unknown);
  unknown->slices = {whole};
  ASSERT_EQ(whole->start(multi_, 0, 0), Result::SUCCESSED);
  EXPECT_EQ(RunTransfers({whole})[0], CURLE_OK);
  EXPECT_EQ(whole->capacity(), 10);
  EXPECT_TRUE(log_.Contains("Slice<0>, Range: 0-INFINITE.\n"));
  whole->setStatus(Slice::COMPLETED);
  whole->stop(multi_);
  EXPECT_EQ(ReadFile(options_.target_file_path + ".temp"), "0123456789");
  unknown->slices.clear();

  options_.url = server.Url("/plain");
  auto known = Manager(10);
  // With capacity 4 the slice asks for bytes=4- and writes the last 6 bytes, so its capacity
  // reaches 4 + 6 = 10.
  auto rest = std::make_shared<Slice>(0, 0, -1, 4, known);
  known->slices = {rest};
  ASSERT_EQ(rest->start(multi_, 0, 0), Result::SUCCESSED);
  EXPECT_EQ(RunTransfers({rest})[0], CURLE_OK);
  EXPECT_EQ(rest->capacity(), 10);
  EXPECT_EQ(server.Recorded().back().range, "bytes=4-");
  EXPECT_EQ(ReadFile(options_.target_file_path + ".temp").substr(4), "456789");
}

// Dots and doubled slashes are resolved, relative paths are joined to the current directory, and a
// path with '|' is refused; GetDirectory gives the parent, or "" for a bare name.
TEST(SegdlFilesTest, FullTargetPathsAreNormalisedAndAbsolute) {
  std::string full;
  ASSERT_TRUE(segdl::GetFullTargetPath("/a/./b//c/../d.bin", full));
  EXPECT_EQ(full, "/a/b/d.bin");
  ASSERT_TRUE(segdl::GetFullTargetPath("rel/x.bin", full));
  EXPECT_EQ(full, (fs::current_path() / "rel" / "x.bin").string());
  EXPECT_FALSE(segdl::GetFullTargetPath("/a/b|c", full));
  EXPECT_EQ(segdl::GetDirectory("/a/b/c.bin"), "/a/b");
  EXPECT_EQ(segdl::GetDirectory("c.bin"), "");
}

// Missing folders are created and an existing file is truncated or zero-extended keeping its
// leading bytes; a path running through a file fails, and "" counts as an existing folder.
TEST(SegdlFilesTest, CreateFixedSizeFileMakesFoldersAndKeepsLeadingBytes) {
  const fs::path dir = testsupport::MakeTestDir("files");
  const std::string path = (dir / "x" / "y" / "f.bin").string();
  ASSERT_TRUE(segdl::CreateFixedSizeFile(path, 4));
  EXPECT_EQ(ReadFile(path), std::string(4, '\0'));
  WriteFile(path, "abcdef");
  ASSERT_TRUE(segdl::CreateFixedSizeFile(path, 3));
  EXPECT_EQ(ReadFile(path), "abc");
  ASSERT_TRUE(segdl::CreateFixedSizeFile(path, 5));
  EXPECT_EQ(ReadFile(path), std::string("abc") + std::string(2, '\0'));
  EXPECT_FALSE(segdl::CreateFixedSizeFile((dir / "x" / "y" / "f.bin" / "g").string(), 1));
  EXPECT_TRUE(segdl::CreateDirectories(""));
}

// write returns the bytes written: 0 before open and at a negative offset. A second open fails,
// writes land at any offset in any order, and renameTo replaces the existing target and removes
// the partial file.
TEST(SegdlFilesTest, TargetFileWritesAtOffsetsAndRenamesOverTheTarget) {
  const fs::path dir = testsupport::MakeTestDir("target");
  const std::string partial = (dir / "f.bin.temp").string();
  const std::string target = (dir / "f.bin").string();
  ASSERT_TRUE(segdl::CreateFixedSizeFile(partial, 6));
  WriteFile(target, "old target");
  segdl::TargetFile file(partial);
  EXPECT_EQ(file.write(0, "ab", 2), 0);  // not open yet
  ASSERT_TRUE(file.open());
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.write(4, "ef", 2), 2);
  EXPECT_EQ(file.write(0, "ab", 2), 2);
  EXPECT_EQ(file.write(2, "cd", 2), 2);
  EXPECT_EQ(file.write(-1, "x", 1), 0);
  EXPECT_EQ(file.length(), 6);
  ASSERT_TRUE(file.renameTo(target));
  EXPECT_EQ(ReadFile(target), "abcdef");
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
