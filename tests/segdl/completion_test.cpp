// Completion of a download: the digests, the size and digest checks, and the move over the
// target.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "segdl/hash.h"
#include "segdl/slice_manager.h"
#include "tests/segdl/verbose_log.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using segdl::Options;
using segdl::Result;
using segdl::Slice;
using segdl::SliceManager;
using testsupport::ReadFile;
using testsupport::WriteFile;

// type is one of the segdl hash-type constants; expected is the digest in lower-case hex, e.g.
// eight digits for CRC-32.
struct DigestCase {
  int32_t type;
  std::string input;
  std::string expected;
};

class SegdlDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("digest");
    // A set stop event makes hashing return CANCELED, so it is cleared here;
    // MissingInputsUnknownTypesAndStops sets it on purpose.
    options_.stop_event.clear();  // no download runs: nothing has stopped
  }
  fs::path dir_;
  Options options_;
};

TEST_F(SegdlDigestTest, PathAndStreamFormsGiveTheStandardDigests) {
  const std::string million(1000000, 'a');  // many chunks
  const std::vector<DigestCase> cases = {
      {segdl::HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {segdl::HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {segdl::HASH_MD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      {segdl::HASH_CRC32, "abc", "352441c2"},
      {segdl::HASH_CRC32, "", "00000000"},
      {segdl::HASH_CRC32, million, "dc25bfbc"},
      {segdl::HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {segdl::HASH_SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {segdl::HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {segdl::HASH_SHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " of " + std::to_string(c.input.size()) + " bytes");
    // The same file is rewritten for each case, so after the loop it holds the last case's input.
    const std::string path = WriteFile(dir_ / "input.bin", c.input).string();
    std::string digest;
    EXPECT_EQ(segdl::GetFileHash(c.type, path, options_, digest), Result::SUCCESSED);
    EXPECT_EQ(digest, c.expected);

    // The stream form reads from the start and leaves the stream open.
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Moving to the end first means a correct digest shows that the stream form rewinds before it
    // reads.
    std::fseek(stream, 0, SEEK_END);
    digest.clear();
    EXPECT_EQ(segdl::GetFileHash(c.type, stream, options_, digest), Result::SUCCESSED);
    EXPECT_EQ(digest, c.expected);
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    std::fclose(stream);
  }
  // input.bin still holds the million 'a' bytes of the last case, so the SHA-1 below must equal
  // that case's value.
  std::string digest;
  const std::string path = (dir_ / "input.bin").string();
  EXPECT_EQ(segdl::GetFileMd5(path, options_, digest), Result::SUCCESSED);
  EXPECT_EQ(segdl::GetFileSha1(path, options_, digest), Result::SUCCESSED);
  EXPECT_EQ(digest, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_F(SegdlDigestTest, MissingInputsUnknownTypesAndStops) {
  const std::string path = WriteFile(dir_ / "input.bin", "abc").string();
  std::string digest;
  EXPECT_EQ(segdl::GetFileMd5((dir_ / "missing").string(), options_, digest), Result::CALCULATE_HASH_FAILED);
  EXPECT_EQ(segdl::GetFileCrc32(static_cast<FILE*>(nullptr), options_, digest), Result::CALCULATE_HASH_FAILED);
  // A type outside the known constants, here 7 or -1, fails rather than falling back to some
  // default digest.
  EXPECT_EQ(segdl::GetFileHash(7, path, options_, digest), Result::CALCULATE_HASH_FAILED);
  EXPECT_EQ(segdl::GetFileHash(-1, path, options_, digest), Result::CALCULATE_HASH_FAILED);
  // A folder opens but cannot be read.
  EXPECT_EQ(segdl::GetFileSha256(dir_.string(), options_, digest), Result::CALCULATE_HASH_FAILED);

  // A set stop gives CANCELED, which callers can tell apart from CALCULATE_HASH_FAILED.
  options_.stop_event.set();
  EXPECT_EQ(segdl::GetFileSha256(path, options_, digest), Result::CANCELED);
  options_.stop_event.clear();
  // user_stop_event is a second stop source, checked the same way as stop_event.
  segdl::Event user_stop;
  user_stop.set();
  options_.user_stop_event = &user_stop;
  EXPECT_EQ(segdl::GetFileSha1(path, options_, digest), Result::CANCELED);
  // An empty file has no chunk before which a stop would be seen.
  EXPECT_EQ(segdl::GetFileMd5(WriteFile(dir_ / "empty", "").string(), options_, digest), Result::SUCCESSED);
}

// 43 bytes, so Manager splits it at 21: bytes 0..20 and 21..42.
const std::string kContent = "The quick brown fox jumps over the lazy dog";
const std::string kContentMd5 = "9e107d9d372bb6826bd81d3542a419d6";

// A slice set over a partial file that holds `kContent`, its slices covering it with the given
// capacities.
class SegdlCompletionTest : public ::testing::Test {
 protected:
  // The target and the partial and index files live in the test's sandbox folder; log_ keeps the
  // verbose lines that finish writes.
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("completion");
    options_.target_file_path = (dir_ / "file.bin").string();
    options_.url = "http://files.invalid/file.bin";
    options_.verbose_functor = log_.Functor();
    options_.stop_event.clear();
  }
  void TearDown() override {
    // The slices were built with manager_ passed in, so they are dropped here before the fixture
    // releases manager_.
    if (manager_) manager_->slices.clear();
  }

  // `file_size` -1: one open-ended slice; otherwise two slices splitting the content, the
  // second holding `second_capacity` bytes.
  SliceManager& Manager(int64_t file_size, int64_t second_capacity) {
    // makeSlices runs on the set file size to create the partial file, which then gets kContent
    // before the slices are replaced by hand.
    manager_ = SliceManager::create(&options_, "");
    manager_->file_size = file_size;
    EXPECT_EQ(manager_->makeSlices(false), Result::SUCCESSED);
    EXPECT_EQ(manager_->partialFile()->write(0, kContent.data(), static_cast<int64_t>(kContent.size())),
              static_cast<int64_t>(kContent.size()));
    const int64_t half = static_cast<int64_t>(kContent.size()) / 2;
    if (file_size == -1) {
      // An end of -1 marks the size as unknown; its capacity of 43 still covers all of the
      // content.
      manager_->slices = {std::make_shared<Slice>(0, 0, -1, static_cast<int64_t>(kContent.size()), manager_)};
    } else {
      // With 43 bytes the first slice is 0..20 holding 21 and the second 21..42 holding
      // second_capacity: 22 makes the total 43, while 21 leaves it one byte short.
      manager_->slices = {std::make_shared<Slice>(1, 0, half - 1, half, manager_),
                          std::make_shared<Slice>(2, half, file_size - 1, second_capacity, manager_)};
    }
    return *manager_;
  }

  fs::path dir_;
  segdltest::VerboseLog log_;
  Options options_;
  std::shared_ptr<SliceManager> manager_;
};

// size_known picks a file size of 43 or -1, complete picks a second capacity of 22 or 21, and
// content_md5 goes to the manager. check_hash is passed to verify, and logged, when not empty,
// must appear in the verbose log.
struct VerifyCase {
  std::string name;
  std::function<void(Options&)> configure;
  bool size_known;
  bool complete;
  std::string content_md5;
  bool check_hash;
  Result expected;
  std::string logged;
};

TEST_F(SegdlCompletionTest, VerifyChecksTheSizeAndTheDigestThePolicyAsksFor) {
  const int64_t size = static_cast<int64_t>(kContent.size());
  // The cases use type 0 for MD5, 1 for CRC-32, 2 for SHA-1 and 3 for SHA-256, matching the
  // digests they give for kContent.
  const auto hash = [](int32_t type, std::string value) {
    return [type, value](Options& o) {
      o.hash_type = type;
      o.hash_value = value;
    };
  };
  const auto with = [](std::function<void(Options&)> first, std::function<void(Options&)> second) {
    return [first, second](Options& o) {
      first(o);
      second(o);
    };
  };
  const auto policy = [](int32_t value) { return [value](Options& o) { o.hash_verify_policy = value; }; };
  const auto content_md5 = [](Options& o) { o.use_content_md5 = true; };
  // With no digest, an unknown size gives NOT_CLEARLY_RESULT rather than success, since nothing
  // shows the file is whole. Hex digests match in either case, and a given hash value takes
  // precedence over a differing Content-MD5.
  const std::vector<VerifyCase> cases = {
      {"complete, no digest asked for", nullptr, true, true, "", true, Result::SUCCESSED, ""},
      {"short of the size", hash(0, kContentMd5), true, false, "", true, Result::SLICE_DOWNLOAD_FAILED,
       "Slices total size(" + std::to_string(size - 1) + ") not qualified(" + std::to_string(size) + ").\n"},
      {"unknown size, no digest", nullptr, false, true, "", true, Result::NOT_CLEARLY_RESULT, ""},
      {"unknown size, right MD5", hash(0, kContentMd5), false, true, "", true, Result::SUCCESSED,
       "Temp file hash: " + kContentMd5 + ".\nHash check passed.\n"},
      {"MD5 in upper case", hash(0, "9E107D9D372BB6826BD81D3542A419D6"), true, true, "", true, Result::SUCCESSED, ""},
      {"wrong MD5", hash(0, "00000000000000000000000000000000"), true, true, "", true, Result::HASH_VERIFY_NOT_PASS,
       "Hash check not pass.\n"},
      {"CRC-32", hash(1, "414fa339"), true, true, "", true, Result::SUCCESSED, ""},
      {"SHA-1", hash(2, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"), true, true, "", true, Result::SUCCESSED, ""},
      {"SHA-256", hash(3, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"), true, true, "", true,
       Result::SUCCESSED, ""},
      {"unknown hash type", hash(7, "00"), true, true, "", true, Result::CALCULATE_HASH_FAILED,
       "Calculate temp file hash failed.\n"},
      {"no digest without check_hash", hash(0, "00"), true, true, "", false, Result::SUCCESSED, ""},
      {"only when the size is unknown, size known", with(hash(0, "00"), policy(segdl::VERIFY_WHEN_SIZE_UNKNOWN)), true,
       true, "", true, Result::SUCCESSED, ""},
      {"only when the size is unknown, size unknown", with(hash(0, "00"), policy(segdl::VERIFY_WHEN_SIZE_UNKNOWN)),
       false, true, "", true, Result::HASH_VERIFY_NOT_PASS, ""},
      {"never", with(hash(0, "00"), policy(5)), true, true, "", true, Result::SUCCESSED, ""},
      {"Content-MD5 matches", content_md5, true, true, kContentMd5, true, Result::SUCCESSED,
       "Temp file md5: " + kContentMd5 + ".\nHash check passed.\n"},
      {"Content-MD5 differs", content_md5, true, true, "0123", true, Result::HASH_VERIFY_NOT_PASS, ""},
      {"Content-MD5 not used", nullptr, true, true, "0123", true, Result::SUCCESSED, ""},
      {"Content-MD5 beside a hash value", with(content_md5, hash(1, "414FA339")), true, true, "0123", true,
       Result::SUCCESSED, ""},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // These four fields are reset from a default Options, so one case's configure cannot carry
    // over; the fields SetUp set stay.
    Options defaults;
    options_.hash_type = defaults.hash_type;
    options_.hash_value = defaults.hash_value;
    options_.hash_verify_policy = defaults.hash_verify_policy;
    options_.use_content_md5 = defaults.use_content_md5;
    if (c.configure) c.configure(options_);
    // A new log per case means Contains sees only this case's lines.
    segdltest::VerboseLog log;
    options_.verbose_functor = log.Functor();
    // For 43 bytes: 43 - 21 = 22 when complete, 21 when one byte short.
    SliceManager& manager = Manager(c.size_known ? size : -1, size - size / 2 - (c.complete ? 0 : 1));
    manager.content_md5 = c.content_md5;
    EXPECT_EQ(manager.verify(c.check_hash), c.expected);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    // Cleared before the next Manager call replaces manager_, as in TearDown.
    manager.slices.clear();
  }
}

TEST_F(SegdlCompletionTest, AStopDuringTheDigestFailsIt) {
  options_.hash_value = kContentMd5;
  SliceManager& manager = Manager(static_cast<int64_t>(kContent.size()), static_cast<int64_t>(kContent.size()) / 2 + 1);
  // The stop is set only after the partial file is written, so verify's digest is interrupted.
  // verify reports CALCULATE_HASH_FAILED here, not the CANCELED that GetFileHash gives.
  options_.stop_event.set();
  EXPECT_EQ(manager.verify(true), Result::CALCULATE_HASH_FAILED);
}

TEST_F(SegdlCompletionTest, FinishMovesTheFileOverTheTargetAndRemovesTheIndex) {
  const int64_t size = static_cast<int64_t>(kContent.size());
  options_.hash_value = kContentMd5;
  // An existing file at the target must be replaced by the download's content.
  WriteFile(options_.target_file_path, "an older file in the way");
  SliceManager& manager = Manager(size, size - size / 2);
  // The index is written first, so its absence afterwards shows finish removed it.
  ASSERT_TRUE(manager.writeIndex());
  EXPECT_EQ(manager.finish(true, nullptr), Result::SUCCESSED);
  EXPECT_EQ(ReadFile(options_.target_file_path), kContent);
  EXPECT_FALSE(fs::exists(manager.partialFilePath()));
  EXPECT_FALSE(fs::exists(manager.indexFilePath()));
  EXPECT_TRUE(log_.Contains("Start flushing cache to disk.\n"));
  EXPECT_TRUE(log_.Contains("Flush cache to disk successful.\n"));
}

TEST_F(SegdlCompletionTest, AFailedFinishKeepsThePartialFileAndAnIndexOfWhatWasKept) {
  const int64_t size = static_cast<int64_t>(kContent.size());
  // The second slice holds 3 of its 22 bytes, so the download is incomplete.
  SliceManager& manager = Manager(size, 3);
  // A slice whose transfer was cut short loses its bytes under the default policy.
  manager.slices[1]->setStatus(Slice::DOWNLOADING);
  EXPECT_EQ(manager.finish(true, nullptr), Result::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(fs::exists(options_.target_file_path));
  EXPECT_EQ(ReadFile(manager.partialFilePath()), kContent);
  const std::string index = ReadFile(manager.indexFilePath());
  // The index holds 29 characters before its JSON; the first slice keeps its 21 bytes and the
  // cut-short slice is saved with 0.
  const auto slices = nlohmann::json::parse(index.substr(29)).at("slices");
  EXPECT_EQ(slices[0].at("capacity"), size / 2);
  EXPECT_EQ(slices[1].at("capacity"), 0);
}

TEST_F(SegdlCompletionTest, AFinishThatCannotMoveTheFileReportsIt) {
  const int64_t size = static_cast<int64_t>(kContent.size());
  // A folder with something inside sits at the target path, so the move over it fails;
  // finish(false) skips the digest check.
  fs::create_directories(fs::path(options_.target_file_path) / "in-the-way");
  SliceManager& manager = Manager(size, size - size / 2);
  EXPECT_EQ(manager.finish(false, nullptr), Result::RENAME_TMP_FILE_FAILED);
  EXPECT_TRUE(log_.Contains("Rename file failed, GLE: "));
  EXPECT_TRUE(fs::exists(manager.partialFilePath()));
  EXPECT_TRUE(fs::exists(manager.indexFilePath()));
}

}  // namespace
