// The index file: its exact bytes and the checks a stored index must pass to be resumed.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "segdl/files.h"
#include "segdl/slice_manager.h"
#include "tests/segdl/verbose_log.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using segdl::Options;
using segdl::Result;
using segdl::Slice;
using segdl::SliceManager;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The prefix written before the JSON. A loader accepts only this exact text, as the 2.01 case
// below shows.
const std::string kMagic = "SEGDL:SLICED-FILE-INDEX(2.00)";
// Hosts under the reserved .invalid domain. These tests only write and load indexes and make no
// requests.
const std::string kUrl = "http://files.invalid/file.bin";
const std::string kRedirect = "http://mirror.invalid/file.bin";

class SegdlIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("index");
    // The partial file and the index are named from the target by suffix, the same names the
    // manager uses.
    options_.target_file_path = (dir_ / "file.bin").string();
    options_.url = kUrl;
    options_.verbose_functor = log_.Functor();
    partial_ = options_.target_file_path + ".temp";
    index_ = options_.target_file_path + ".segindex";
  }
  void TearDown() override {
    if (manager_) manager_->slices.clear();
  }

  // An index as a download of 30 bytes in three slices writes it, at `update_time`.
  json StoredIndex(int64_t update_time = std::time(nullptr)) const {
    // Slice 1 is full with 10 of 10 bytes, slice 2 holds 3 of its 10, and slice 3 holds none: 13
    // bytes in all. The MD5 is stored in capitals, while Load probes it in lower case.
    return {{"content_md5", "ABCDEF"},
            {"file_size", 30},
            {"redirect_url", kRedirect},
            {"slices",
             {{{"begin", 0}, {"capacity", 10}, {"end", 9}, {"index", 1}},
              {{"begin", 10}, {"capacity", 3}, {"end", 19}, {"index", 2}},
              {{"begin", 20}, {"capacity", 0}, {"end", 29}, {"index", 3}}}},
            {"target_tmp_file_path", partial_},
            {"update_time", update_time},
            {"url", kUrl}};
  }

  // Each call makes a new manager for kRedirect, which matches the stored redirect_url. The
  // default probe of 30 bytes and "abcdef" fits StoredIndex.
  Result Load(int64_t probed_size = 30, const std::string& probed_md5 = "abcdef") {
    manager_ = SliceManager::create(&options_, kRedirect);
    return manager_->loadIndex(probed_size, probed_md5);
  }

  fs::path dir_;
  std::string partial_;
  std::string index_;
  segdltest::VerboseLog log_;
  Options options_;
  std::shared_ptr<SliceManager> manager_;
};

TEST_F(SegdlIndexTest, WritesTheMagicAndCompactSortedJson) {
  // Stored with update_time 1000, which the write below replaces with the current time.
  WriteFile(index_, kMagic + StoredIndex(1000).dump());
  ASSERT_TRUE(segdl::CreateFixedSizeFile(partial_, 30));
  ASSERT_EQ(Load(), Result::SUCCESSED);

  const int64_t before = std::time(nullptr);
  // Reading the clock before and after the write brackets the time the write stamps.
  ASSERT_TRUE(manager_->writeIndex());
  const int64_t after = std::time(nullptr);
  const std::string bytes = ReadFile(index_);
  const int64_t written_at = json::parse(bytes.substr(kMagic.size())).at("update_time").get<int64_t>();
  EXPECT_GE(written_at, before);
  EXPECT_LE(written_at, after);
  // Keys come out sorted with no spaces. The MD5 appears in the probe's lower case, and the
  // partial-file path is the target's .temp.
  EXPECT_EQ(bytes,
            kMagic +
                R"({"content_md5":"abcdef","file_size":30,"redirect_url":"http://mirror.invalid/file.bin","slices":[)"
                R"({"begin":0,"capacity":10,"end":9,"index":1},{"begin":10,"capacity":3,"end":19,"index":2},)"
                R"({"begin":20,"capacity":0,"end":29,"index":3}],"target_tmp_file_path":")" +
                partial_ + R"(","update_time":)" + std::to_string(written_at) + R"(,"url":"http://files.invalid/file.bin"})");
  // Written through a temporary name: nothing else is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
  // Only the index and the partial file remain, so the write leaves no temporary file behind.
  EXPECT_EQ(names, (std::set<std::string>{"file.bin.segindex", "file.bin.temp"}));
}

TEST_F(SegdlIndexTest, AFreshSetWritesItsSlicesAndResumesFromThem) {
  options_.slice_policy = segdl::FIXED_SIZE;
  // Pieces of 4 bytes cut a 10-byte file into 0-3, 4-7 and 8-9.
  options_.slice_policy_value = 4;
  auto written = SliceManager::create(&options_, "");
  written->file_size = 10;
  written->content_md5 = "md5";
  ASSERT_EQ(written->makeSlices(true), Result::SUCCESSED);
  ASSERT_TRUE(written->writeIndex());
  ASSERT_TRUE(written->writeIndex());  // an existing index is replaced
  // Clearing the slices and releasing the partial file leaves the second manager only what is on
  // disk.
  written->slices.clear();
  written->releasePartialFile();

  // Both managers use an empty redirect URL, so the stored one matches.
  manager_ = SliceManager::create(&options_, "");
  ASSERT_EQ(manager_->loadIndex(10, "md5"), Result::SUCCESSED);
  ASSERT_EQ(manager_->slices.size(), 3u);
  EXPECT_EQ(manager_->slices[2]->begin(), 8);
  EXPECT_EQ(manager_->slices[2]->end(), 9);
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
}

TEST_F(SegdlIndexTest, ALoadedIndexGivesItsSlicesAndThePartialFile) {
  json stored = StoredIndex();
  stored["slices"][1]["capacity"] = 3.7;  // a fraction is cut off
  WriteFile(index_, kMagic + stored.dump());
  ASSERT_TRUE(segdl::CreateFixedSizeFile(partial_, 30));
  ASSERT_EQ(Load(30, "abcdef"), Result::SUCCESSED);
  ASSERT_EQ(manager_->slices.size(), 3u);
  // A full slice loads as COMPLETED and a partly filled one as IDLE.
  EXPECT_EQ(manager_->slices[0]->status(), Slice::COMPLETED);
  EXPECT_EQ(manager_->slices[1]->status(), Slice::IDLE);
  EXPECT_EQ(manager_->slices[1]->capacity(), 3);
  // 10 + 3 + 0 = 13 bytes already downloaded.
  EXPECT_EQ(manager_->downloadedBytes(), 13);
  EXPECT_EQ(manager_->file_size, 30);
  // The MD5 is the probed "abcdef", not the stored "ABCDEF".
  EXPECT_EQ(manager_->content_md5, "abcdef");
  ASSERT_TRUE(manager_->partialFile());
  EXPECT_EQ(manager_->partialFile()->path(), partial_);
  // Slice 2 spans bytes 10 to 19, 10 bytes long, with 3 of them on disk.
  EXPECT_TRUE(log_.Contains("<2> [10~19] (10), Disk: 3, Buffer: 0\r\n"));
}

struct LoadCase {
  std::string name;
  // Changes the stored index; null leaves it.
  std::function<void(json&)> edit;
  // Replaces the whole file when not empty.
  std::string raw;
  // Applied after the options a case may change have been reset to their defaults.
  std::function<void(Options&)> configure;
  int64_t partial_size;  // -1: no partial file
  int64_t probed_size;
  std::string probed_md5;
  Result expected;
  std::string logged;
};

TEST_F(SegdlIndexTest, StoredIndexesThatCannotBeResumed) {
  // Moves update_time the given number of hours into the past.
  const auto hours_ago = [](int hours) { return [hours](json& j) { j["update_time"] = std::time(nullptr) - hours * 3600; }; };
  const auto expiry = [](int32_t seconds) { return [seconds](Options& o) { o.tmp_file_expired_time = seconds; }; };
  const auto use_md5 = [](Options& o) { o.use_content_md5 = true; };
  const auto no_redirect_check = [](Options& o) { o.check_redirect_url = false; };
  // The size-change case makes a 5000-byte partial file, so only the size differs. The MD5 is
  // compared only with use_content_md5 set, and without regard to case. Slices must run from 0 to
  // 29 with no gap, and each capacity must lie between 0 and its slice's length.
  const std::vector<LoadCase> cases = {
      {"no index", nullptr, "-", nullptr, 30, 30, "abcdef", Result::OPEN_INDEX_FILE_FAILED, ""},
      {"other version", nullptr, "SEGDL:SLICED-FILE-INDEX(2.01){}", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"short file", nullptr, "SEGDL:SLIC", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"not JSON", nullptr, kMagic + "{\"file_size\":", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"missing key", [](json& j) { j.erase("update_time"); }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"wrong type", [](json& j) { j["file_size"] = "30"; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"slice without capacity", [](json& j) { j["slices"][0].erase("capacity"); }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"expired", hours_ago(2), "", expiry(3600), 30, 30, "abcdef", Result::TMP_FILE_EXPIRED, ""},
      {"old but no age limit", hours_ago(2), "", nullptr, 30, 30, "abcdef", Result::SUCCESSED, ""},
      {"size change", [](json& j) { j["file_size"] = 4000; }, "", nullptr, 5000, 5000, "abcdef", Result::TMP_FILE_EXPIRED,
       "File size has changed, tmp file expired: 4000 -> 5000.\n"},
      {"Content-MD5 change", nullptr, "", use_md5, 30, 30, "abcdee", Result::TMP_FILE_EXPIRED,
       "Content md5 has changed, tmp file expired: ABCDEF -> abcdee.\n"},
      {"Content-MD5 in another case", nullptr, "", use_md5, 30, 30, "abcdef", Result::SUCCESSED, ""},
      {"Content-MD5 change not checked", nullptr, "", nullptr, 30, 30, "xyz", Result::SUCCESSED, ""},
      {"missing partial file", nullptr, "", nullptr, -1, 30, "abcdef", Result::TMP_FILE_CANNOT_RW, ""},
      {"short partial file", nullptr, "", nullptr, 29, 30, "abcdef", Result::TMP_FILE_SIZE_ERROR, ""},
      {"other URL", [](json& j) { j["url"] = "http://files.invalid/other.bin"; }, "", nullptr, 30, 30, "abcdef", Result::URL_DIFFERENT, ""},
      {"other redirect URL", [](json& j) { j["redirect_url"] = ""; }, "", nullptr, 30, 30, "abcdef", Result::REDIRECT_URL_DIFFERENT, ""},
      {"other redirect URL not checked", [](json& j) { j["redirect_url"] = ""; }, "", no_redirect_check, 30, 30, "abcdef", Result::SUCCESSED, ""},
      {"no slices", [](json& j) { j["slices"] = json::array(); }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT,
       "Load exist slice exception: slices do not cover the file.\n"},
      {"slices with a gap", [](json& j) { j["slices"][1]["begin"] = 11; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"slices short of the end", [](json& j) { j["slices"][2]["end"] = 28; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"slices beyond the end", [](json& j) { j["slices"][2]["end"] = 30; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"capacity beyond the range", [](json& j) { j["slices"][1]["capacity"] = 11; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"negative capacity", [](json& j) { j["slices"][1]["capacity"] = -1; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"slices not an array", [](json& j) { j["slices"] = 5; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
      {"huge number", [](json& j) { j["file_size"] = 1e300; }, "", nullptr, 30, 30, "abcdef", Result::INVALID_INDEX_FORMAT, ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Files from the previous case are removed first.
    fs::remove(index_);
    fs::remove(partial_);
    // Resets the three options the configure functions change, so a case does not inherit them
    // from the one before.
    Options defaults;
    options_.tmp_file_expired_time = defaults.tmp_file_expired_time;
    options_.use_content_md5 = defaults.use_content_md5;
    options_.check_redirect_url = defaults.check_redirect_url;
    if (c.configure) c.configure(options_);
    // raw "-" writes no index. An empty raw writes StoredIndex after the edit, and anything else
    // is written as it is.
    if (c.raw != "-") {
      json stored = StoredIndex();
      if (c.edit) c.edit(stored);
      WriteFile(index_, c.raw.empty() ? kMagic + stored.dump() : c.raw);
    }
    if (c.partial_size >= 0) {
      ASSERT_TRUE(segdl::CreateFixedSizeFile(partial_, c.partial_size));
    }
    segdltest::VerboseLog log;
    // A log per case for the logged check.
    options_.verbose_functor = log.Functor();

    EXPECT_EQ(Load(c.probed_size, c.probed_md5), c.expected);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    // A failed load keeps no slices and holds no partial file.
    if (c.expected != Result::SUCCESSED) {
      EXPECT_TRUE(manager_->slices.empty());
      EXPECT_FALSE(manager_->partialFile());
    }
    // Cleared before the next case replaces manager_.
    manager_->slices.clear();
  }
}

// The stored partial-file path is not trusted: only the target's own ".temp" counts.
TEST_F(SegdlIndexTest, TheStoredPartialFilePathIsIgnored) {
  const std::string elsewhere = (dir_ / "elsewhere.bin").string();
  // The right size, but at the path the stored index names rather than at the target's .temp.
  ASSERT_TRUE(segdl::CreateFixedSizeFile(elsewhere, 30));
  json stored = StoredIndex();
  stored["target_tmp_file_path"] = elsewhere;
  WriteFile(index_, kMagic + stored.dump());
  // The target's own .temp does not exist yet, so the load fails even though the stored path
  // points to a file.
  EXPECT_EQ(Load(), Result::TMP_FILE_CANNOT_RW);

  ASSERT_TRUE(segdl::CreateFixedSizeFile(partial_, 30));
  // Once the .temp exists the same index loads, and the partial file is that .temp.
  EXPECT_EQ(Load(), Result::SUCCESSED);
  EXPECT_EQ(manager_->partialFile()->path(), partial_);
}

}  // namespace
