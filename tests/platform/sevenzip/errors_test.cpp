/*
 * Drives the extractor over a table of broken archives and checks three things per case. The first
 * is the code of the one thrown Error. The second is its list of failed items with reasons, each
 * also named in what() as "name (reason)". The third is an output folder holding exactly the whole
 * items, byte-identical to their sources. Archives are built by Run7z from four source files and
 * then cut, patched, encrypted or pointed at a blocked output folder. A case that throws nothing
 * counts as a failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "tests/platform/sevenzip/sevenzip_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sevenzip::Error;
using platform::sevenzip::ErrorCode;
using platform::sevenzip::Extractor;
using sevenzip_test::Run7z;
using testsupport::ReadFile;
using sevenzip_test::PutFile;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // name, reason

// Source files f1, f2, f3 of distinct letters and one compressible text file.
fs::path MakeSources(const fs::path& dir) {
  const fs::path source = dir / "source";
  PutFile(source / "f1", std::string(300, 'A'));
  PutFile(source / "f2", std::string(300, 'B'));
  PutFile(source / "f3", std::string(300, 'C'));
  std::string text;
  // i*7919 % 1000 cycles through numbers below 1000 (i=1 gives 919, i=2 gives 838), so the 4000
  // lines repeat a lot and compress well.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  PutFile(source / "text.txt", text);
  return source;
}

fs::path Make7z(const fs::path& dir, const std::string& name, std::vector<std::string> args,
              const std::vector<std::string>& files = {"f1", "f2", "f3", "text.txt"}) {
  const fs::path archive = dir / name;
  // This builds the command line "a <options> <archive> <files>", run in the source folder so that
  // items are stored by bare name.
  args.insert(args.begin(), "a");
  args.insert(args.end(), archive.string());
  args.insert(args.end(), files.begin(), files.end());
  EXPECT_EQ(Run7z(args, dir / "source"), 0);
  return archive;
}

// The archive's bytes changed by `edit` into a new file.
fs::path Edited(const fs::path& archive, const std::string& name, const std::function<void(std::string&)>& edit) {
  std::string bytes = ReadFile(archive);
  edit(bytes);
  return PutFile(archive.parent_path() / name, bytes);
}

struct Case {
  const char* what;
  std::function<fs::path(const fs::path& dir)> archive;
  const char* format;
  ErrorCode code;
  Items failed;
  std::vector<std::string> extracted;  // files that are there, whole, afterwards
  fs::path out = "out";                // relative to the test folder
};

// Every bad archive ends in one Error with its code and the failed items with their reasons;
// the items that are whole are extracted, a failed item leaves no file.
TEST(SevenZipErrors, EachFailureHasItsCodeAndNamesTheFailedItems) {
  const std::vector<Case> cases = {
      {"garbage", [](const fs::path& d) { return PutFile(d / "garbage.7z", std::string(3000, '\x5a')); }, "7z",
       ErrorCode::kNotAnArchive, {}, {}},
      {"empty file", [](const fs::path& d) { return PutFile(d / "empty.7z", ""); }, "7z", ErrorCode::kNotAnArchive, {}, {}},
      {"zip given to the 7z extractor", [](const fs::path& d) { return Make7z(d, "a.zip", {"-tzip"}); }, "7z",
       ErrorCode::kNotAnArchive, {}, {}},
      {"cut in its header",
       [](const fs::path& d) {
         // Dropping the last 10 bytes cuts into the header, which a 7z archive keeps after its
         // packed data.
         return Edited(Make7z(d, "a.7z", {"-mx=0"}), "cut-header.7z", [](std::string& b) { b.resize(b.size() - 10); });
       },
       "7z", ErrorCode::kNotAnArchive, {}, {}},
      {"cut in its data",
       [](const fs::path& d) {
         // Keeping only the first 400 bytes loses the header at the end as well, so the whole
         // archive is refused rather than single items.
         return Edited(Make7z(d, "a.7z", {"-mx=0"}), "cut-data.7z", [](std::string& b) { b.resize(400); });
       },
       "7z", ErrorCode::kNotAnArchive, {}, {}},
      {"zip cut in its data",
       [](const fs::path& d) {
         return Edited(Make7z(d, "a.zip", {"-tzip", "-mx=0"}), "cut.zip", [](std::string& b) { b.resize(500); });
       },
       "zip", ErrorCode::kNotAnArchive, {}, {}},
      {"a flipped byte in stored data",
       [](const fs::path& d) {
         // With -mx=0 the bytes of f2 are stored as they are. Flipping one bit 100 bytes into its
         // run of B's lets only f2 fail its CRC, while the other items are whole.
         return Edited(Make7z(d, "a.7z", {"-mx=0"}), "flip.7z", [](std::string& b) { b[b.find("BBBB") + 100] ^= 1; });
       },
       "7z", ErrorCode::kItemsFailed, {{"f2", "CRC error"}}, {"f1", "f3", "text.txt"}},
      {"a flipped byte in LZMA data",
       [](const fs::path& d) {
         // The packed data of the one item starts behind the 32-byte signature header.
         return Edited(Make7z(d, "a.7z", {"-m0=LZMA2", "-mx=1"}, {"text.txt"}), "flip-lzma.7z",
                       [](std::string& b) { b[32 + 1000] ^= 0x10; });
       },
       "7z", ErrorCode::kItemsFailed, {{"text.txt", "data error"}}, {}},
      {"encrypted items",
       [](const fs::path& d) { return Make7z(d, "secret.7z", {"-pSECRET"}); }, "7z", ErrorCode::kItemsFailed,
       {{"f1", "encrypted"}, {"f2", "encrypted"}, {"f3", "encrypted"}, {"text.txt", "encrypted"}}, {}},
      {"encrypted headers", [](const fs::path& d) { return Make7z(d, "secret-headers.7z", {"-pSECRET", "-mhe=on"}); },
       "7z", ErrorCode::kArchiveEncrypted, {}, {}},
      {"missing archive", [](const fs::path& d) { return d / "missing.7z"; }, "7z", ErrorCode::kArchiveOpenFailed, {}, {}},
      {"output folder that cannot be made",
       [](const fs::path& d) {
         // A regular file named file blocks the output folder file/out from being made.
         PutFile(d / "file", "in the way");
         return Make7z(d, "a.7z", {});
       },
       "7z", ErrorCode::kOutputFolderFailed, {}, {}, "file/out"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = testsupport::MakeTestDir("errors");
    const fs::path source = MakeSources(dir);
    const fs::path archive = c.archive(dir);
    const fs::path out = dir / c.out;
    try {
      // The format name picks the handler, so the zip handed to the 7z extractor is refused as no
      // archive.
      Extractor(sevenzip_test::EmbeddedLibrary(), c.format).Extract(archive, out);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << error.what();
      Items failed;
      for (const auto& item : error.failed_items()) {
        failed.emplace_back(item.name, item.reason);
        // The message must name each item with its reason, e.g. "f2 (CRC error)".
        EXPECT_NE(std::string(error.what()).find(item.name + " (" + item.reason + ")"), std::string::npos) << error.what();
      }
      EXPECT_EQ(failed, c.failed);
    }
    // Whole items are extracted; nothing else is left behind.
    std::vector<std::string> present;
    // Passing the error code keeps a missing output folder from throwing; present then stays
    // empty, as the cases that fail before extracting expect.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) present.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names are sorted before comparing with the table.
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, c.extracted);
    for (const std::string& name : c.extracted) EXPECT_EQ(ReadFile(out / name), ReadFile(source / name)) << name;
  }
}

}  // namespace
