/*
 * Tests ArchiveWriter. Files from several folders are packed flat, and both the 7z tool and the
 * Extractor read them back with contents and modes intact. An empty list still makes a valid
 * archive. Each refused input throws an Error with its code and leaves the archive's folder, and
 * any older archive there, untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/sevenzip/archive_writer.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "tests/platform/sevenzip/sevenzip_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sevenzip::ArchiveWriter;
using platform::sevenzip::Error;
using platform::sevenzip::ErrorCode;
using sevenzip_test::EmbeddedLibrary;
using sevenzip_test::RandomBytes;
using sevenzip_test::Entry;
using sevenzip_test::PutFile;
using sevenzip_test::Run7z;
using sevenzip_test::Snapshot;

namespace {

// Files from different folders go in flat under their base names; the 7z tool and our own
// extractor read back exactly the bytes, and the Unix modes survive.
TEST(ArchiveWriter, SevenZipReadBackByTheToolAndTheExtractor) {
  const fs::path dir = testsupport::MakeTestDir("writer-round-trip");
  const std::vector<std::pair<fs::path, std::string>> sources = {
      {dir / "a" / "diagnosis.log", "CPU: x\r\nGPU: \r\n"},
      {dir / "a" / "empty.log", ""},
      {dir / "b" / "random.bin", RandomBytes(3 << 20, 7)},
      {dir / "b" / "[setup-组件]x.log", "中文\n"},
      {dir / "b" / "\xF0\x9F\x98\x80.log", "emoji\n"},
  };
  std::vector<fs::path> files;
  sevenzip_test::Tree expected;
  for (const auto& [path, bytes] : sources) {
    files.push_back(PutFile(path, bytes));
    // Every source gets mode 0640, so the snapshots show whether the mode travels through the
    // archive.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Expected entries are keyed by base name alone, since the files are stored without their
    // folders.
    expected[path.filename().string()] = Entry{'f', 0640, bytes};
  }

  const fs::path archive = dir / "bundle.7z";
  // An existing file at the archive path checks that Write replaces it rather than failing.
  PutFile(archive, "an older archive, replaced");
  ArchiveWriter(EmbeddedLibrary(), "7z").Write(archive, files);

  // The tool's test command runs first, so a broken archive stops the test before any extraction.
  ASSERT_EQ(Run7z({"t", archive.string()}, dir), 0);
  ASSERT_EQ(Run7z({"x", archive.string(), "-o" + (dir / "by-tool").string()}, dir), 0);
  EXPECT_EQ(Snapshot(dir / "by-tool"), expected);
  platform::sevenzip::Extractor(EmbeddedLibrary(), "7z").Extract(archive, dir / "by-extractor");
  EXPECT_EQ(Snapshot(dir / "by-extractor"), expected);

  // Nothing but the archive is left beside it (no temporary file).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The names are sorted because directory_iterator gives no particular order.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "bundle.7z", "by-extractor", "by-tool"}));

  // An archive of no files is still an archive.
  ArchiveWriter(EmbeddedLibrary(), "7z").Write(dir / "none.7z", {});
  EXPECT_EQ(Run7z({"t", (dir / "none.7z").string()}, dir), 0);
}

// A file that cannot be packed fails the whole archive: nothing is left at the archive's path or
// beside it, and an older archive there stays as it was.
TEST(ArchiveWriter, RefusedInputsLeaveNothing) {
  const fs::path dir = testsupport::MakeTestDir("writer-refused");
  const fs::path good = PutFile(dir / "in" / "good.log", "good");
  const fs::path secret = PutFile(dir / "secret", "secret");
  // The link leads to a file outside the input folder; the last line of the test checks that this
  // file still holds its content.
  fs::create_symlink(secret, dir / "in" / "link.log");
  fs::create_directory(dir / "in" / "folder.log");
  // Opening a FIFO for reading blocks until a writer appears, so this case would hang instead of
  // throwing if the writer tried to read it.
  ASSERT_EQ(::mkfifo((dir / "in" / "fifo.log").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    fs::path archive;
    ErrorCode code;
  } cases[] = {
      {"missing file", {good, dir / "in" / "missing.log"}, dir / "out" / "a.7z", ErrorCode::kInputFileFailed},
      {"link", {good, dir / "in" / "link.log"}, dir / "out" / "a.7z", ErrorCode::kInputFileFailed},
      {"folder", {dir / "in" / "folder.log"}, dir / "out" / "a.7z", ErrorCode::kInputFileFailed},
      {"fifo", {dir / "in" / "fifo.log"}, dir / "out" / "a.7z", ErrorCode::kInputFileFailed},
      {"no such folder", {good}, dir / "missing" / "a.7z", ErrorCode::kArchiveWriteFailed},
  };
  // Every case targets a folder that already holds an older a.7z; after each failure that file
  // must still be the only entry and still read "older".
  fs::create_directory(dir / "out");
  PutFile(dir / "out" / "a.7z", "older");
  for (const Case& c : cases) {
    try {
      // Cases that list good before a bad input check that a valid first file does not leave a
      // partial archive behind.
      ArchiveWriter(EmbeddedLibrary(), "7z").Write(c.archive, c.files);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.what();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.7z"}) << c.what;
    EXPECT_EQ(testsupport::ReadFile(dir / "out" / "a.7z"), "older") << c.what;
  }
  EXPECT_EQ(testsupport::ReadFile(secret), "secret");
}

}  // namespace
