/*
 * Feeds the extractor archives whose items point outside the output folder. These use names with
 * .., absolute paths, backslashes, drive letters, symbolic and hard links, a NUL inside a name,
 * and links planted in the output folder beforehand. The test checks that the one Error lists each
 * such item with its reason and that safe items are still extracted. It also checks that a
 * Snapshot of the test folder and /etc/passwd are the same before and after extraction. Archives
 * are made by Run7z, renamed inside with 7z rn, or patched byte by byte with their CRCs
 * recomputed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
using sevenzip_test::PutFile;
using sevenzip_test::Run7z;
using sevenzip_test::Snapshot;
using testsupport::ReadFile;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // name, reason

// The test folder: sentinel/ holds files an attack would reach, the output folder lies three
// levels down so that "..", "../.." and the like stay inside the test folder.
struct Layout {
  // Members are initialised in declaration order, so dir must stay first; the others derive from
  // it when Layout is built from dir alone.
  fs::path dir;
  fs::path sentinel = dir / "sentinel";
  fs::path out = dir / "w" / "x" / "out";
  fs::path source = dir / "source";
};

// An archive of safe.txt and `name`, renamed inside the archive by `7z rn`.
fs::path Renamed(const Layout& l, const std::string& name) {
  // Both items are stored under plain names, and rn then gives evil a name that could not be made
  // as a file in the source folder.
  PutFile(l.source / "safe.txt", "safe");
  PutFile(l.source / "evil", "evil");
  const fs::path archive = l.dir / "a.7z";
  EXPECT_EQ(Run7z({"a", archive.string(), "safe.txt", "evil"}, l.source), 0);
  EXPECT_EQ(Run7z({"rn", archive.string(), "evil", name}, l.source), 0);
  return archive;
}

// The header's CRCs of a 7z archive recomputed after the header was patched.
uint32_t Crc32(const std::string& bytes) {
  // CRC-32 with the reflected polynomial 0xEDB88320, a start value of all ones and a final
  // inversion. The term 0 - (crc & 1) is all ones when the low bit is set, which applies the
  // polynomial without a branch. The empty string gives 0.
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

template <class T>
T LoadLe(const std::string& b, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return value;
}

void StoreLe32(std::string& b, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// "abcXdef" with its X turned into a NUL in an uncompressed 7z header, CRCs made to match.
fs::path NulInName(const Layout& l) {
  PutFile(l.source / "safe.txt", "safe");
  PutFile(l.source / "abcXdef", "evil");
  const fs::path archive = l.dir / "nul.7z";
  // -mhc=off leaves the header uncompressed, so the item name can be found in it as UTF-16LE text.
  EXPECT_EQ(Run7z({"a", "-mhc=off", archive.string(), "safe.txt", "abcXdef"}, l.source), 0);
  std::string b = ReadFile(archive);
  // In the 32-byte start header, offset 12 holds where the next header starts, counted from byte
  // 32. Offset 20 holds that header's size, and offset 28 holds its CRC.
  const uint64_t header_offset = 32 + LoadLe<uint64_t>(b, 12);
  const uint64_t header_size = LoadLe<uint64_t>(b, 20);
  // The seven letters as UTF-16LE, two bytes each; X is character 3, so its low byte is at at + 6.
  const std::string name("a\0b\0c\0X\0d\0e\0f\0", 14);
  const size_t at = b.find(name, header_offset);
  EXPECT_NE(at, std::string::npos);
  b[at + 6] = '\0';
  // The header CRC at 28 must be stored before the start header's CRC at 8 is computed over bytes
  // 12 to 31, because byte 28 lies inside that range.
  StoreLe32(b, 28, Crc32(b.substr(header_offset, header_size)));
  StoreLe32(b, 8, Crc32(b.substr(12, 20)));
  return PutFile(l.dir / "nul-patched.7z", b);
}

struct Case {
  const char* what;
  std::function<fs::path(const Layout&)> archive;
  const char* format;
  ErrorCode code;
  Items failed;
  std::vector<std::string> extracted;  // files beneath the output folder afterwards
};

// Hostile archives touch nothing outside the output folder: each hostile item is reported, the
// safe items are extracted.
TEST(SevenZipHostile, NothingOutsideTheOutputFolderIsTouched) {
  const std::vector<Case> cases = {
      {"parent reference", [](const Layout& l) { return Renamed(l, "../e"); }, "7z", ErrorCode::kItemsFailed,
       {{"../e", "unsafe name"}}, {"safe.txt"}},
      {"absolute path", [](const Layout& l) { return Renamed(l, (l.sentinel / "victim").string()); }, "7z",
       ErrorCode::kItemsFailed, {{"SENTINEL/victim", "unsafe name"}}, {"safe.txt"}},
      {"backslashes", [](const Layout& l) { return Renamed(l, "x\\..\\..\\e"); }, "7z", ErrorCode::kItemsFailed,
       {{"x\\..\\..\\e", "unsafe name"}}, {"safe.txt"}},
      {"drive letter", [](const Layout& l) { return Renamed(l, "C:\\e"); }, "7z", ErrorCode::kItemsFailed,
       {{"C:\\e", "unsafe name"}}, {"safe.txt"}},
      {"parent reference inside", [](const Layout& l) { return Renamed(l, "a/../../e"); }, "7z",
       ErrorCode::kItemsFailed, {{"a/../../e", "unsafe name"}}, {"safe.txt"}},
      {"link to /etc/passwd",
       [](const Layout& l) {
         PutFile(l.source / "safe.txt", "safe");
         fs::create_symlink("/etc/passwd", l.source / "passwd");
         const fs::path archive = l.dir / "link.7z";
         EXPECT_EQ(Run7z({"a", "-snl", archive.string(), "passwd", "safe.txt"}, l.source), 0);
         return archive;
       },
       "7z", ErrorCode::kItemsFailed, {{"passwd", "link entry"}}, {"safe.txt"}},
      {"link d, then d/e",
       [](const Layout& l) {
         fs::create_directories(l.source);
         fs::create_symlink(l.sentinel, l.source / "d");
         PutFile(l.source / "de", "through the link");
         const fs::path archive = l.dir / "link-dir.7z";
         EXPECT_EQ(Run7z({"a", "-snl", archive.string(), "d", "de"}, l.source), 0);
         // Renaming de to d/e makes the second item's path go through d, which the archive stores
         // as a link to the sentinel folder. Expected: d is refused and d/e ends up as a plain
         // file inside the output folder.
         EXPECT_EQ(Run7z({"rn", archive.string(), "de", "d/e"}, l.source), 0);
         return archive;
       },
       "7z", ErrorCode::kItemsFailed, {{"d", "link entry"}}, {"d/e"}},
      {"zip link",
       [](const Layout& l) {
         PutFile(l.source / "safe.txt", "safe");
         fs::create_symlink(l.sentinel / "victim", l.source / "victim");
         const fs::path archive = l.dir / "link.zip";
         EXPECT_EQ(Run7z({"a", "-tzip", "-snl", archive.string(), "victim", "safe.txt"}, l.source), 0);
         return archive;
       },
       "zip", ErrorCode::kItemsFailed, {{"victim", "link entry"}}, {"safe.txt"}},
      {"tar hard link",
       [](const Layout& l) {
         PutFile(l.source / "data", "data");
         fs::create_hard_link(l.source / "data", l.source / "link");
         const fs::path archive = l.dir / "hard.tar";
         EXPECT_EQ(Run7z({"a", "-ttar", "-snh", archive.string(), "data", "link"}, l.source), 0);
         return archive;
       },
       "tar", ErrorCode::kItemsFailed, {{"link", "link entry"}}, {"data"}},
      {"NUL in a name", NulInName, "7z", ErrorCode::kNotAnArchive, {}, {}},
      {"links planted in the output folder",
       [](const Layout& l) {
         fs::create_directories(l.out);
         fs::create_symlink(l.sentinel, l.out / "d");
         // The planted safe.txt is a link to the victim file. The extracted safe.txt must end up
         // as a regular file rather than a write through the link, and d/e is reported with the
         // system's text for ENOTDIR.
         fs::create_symlink(l.sentinel / "victim", l.out / "safe.txt");
         PutFile(l.source / "safe.txt", "safe");
         PutFile(l.source / "de", "through the link");
         const fs::path archive = l.dir / "planted.7z";
         EXPECT_EQ(Run7z({"a", archive.string(), "safe.txt", "de"}, l.source), 0);
         EXPECT_EQ(Run7z({"rn", archive.string(), "de", "d/e"}, l.source), 0);
         return archive;
       },
       "7z", ErrorCode::kItemsFailed, {{"d/e", std::string("cannot create: ") + std::strerror(ENOTDIR)}}, {"safe.txt"}},
  };

  const std::string passwd = ReadFile("/etc/passwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout l{testsupport::MakeTestDir("hostile")};
    PutFile(l.sentinel / "victim", "sentinel");
    PutFile(l.sentinel / "sub" / "file", "sentinel");
    const fs::path archive = c.archive(l);
    // The output folder's parents are made before the snapshot, so that only the output folder
    // itself may be new afterwards.
    fs::create_directories(l.out.parent_path());
    const sevenzip_test::Tree before = Snapshot(l.dir, l.out);

    try {
      Extractor(sevenzip_test::EmbeddedLibrary(), c.format).Extract(archive, l.out);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << error.what();
      Items failed;
      for (const auto& item : error.failed_items()) {
        std::string name = item.name;
        // An absolute name begins with this run's sentinel path, which differs per test folder, so
        // that prefix is replaced by SENTINEL before comparing with the table.
        if (name.starts_with(l.sentinel.string())) name.replace(0, l.sentinel.string().size(), "SENTINEL");
        failed.emplace_back(name, item.reason);
      }
      EXPECT_EQ(failed, c.failed);
    }

    EXPECT_EQ(Snapshot(l.dir, l.out), before);
    EXPECT_EQ(ReadFile("/etc/passwd"), passwd);
    std::vector<std::string> extracted;
    std::error_code ec;
    // The error code keeps a missing output folder, as in the NUL case, from throwing, and leaves
    // extracted empty.
    for (auto it = fs::recursive_directory_iterator(l.out, ec); it != fs::recursive_directory_iterator(); ++it) {
      // is_regular_file follows links, so without the is_symlink test a planted link to a regular
      // file would be counted as extracted.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) extracted.push_back(fs::relative(it->path(), l.out).string());
    }
    std::sort(extracted.begin(), extracted.end());
    EXPECT_EQ(extracted, c.extracted);
  }
}

}  // namespace
