/*
 * Tests loading of the 7-Zip shared library. The copy written out by the test support loads and
 * reports formats. The embedded bytes load from an anonymous memory file without touching the
 * disk, then pack and unpack. Each kind of bad library file is refused with its own code.
 * Constructing a Library either succeeds or throws Error, and the tests compare that error's code.
 */
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/fs/locations.h"
#include "platform/resources/resources.h"
#include "platform/sevenzip/archive_writer.h"
#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "platform/sevenzip/library.h"
#include "tests/platform/sevenzip/sevenzip_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sevenzip::Error;
using platform::sevenzip::ErrorCode;
using platform::sevenzip::Library;

namespace {

// The real library loads once its checks pass; it needed and got a UTF-8 locale.
TEST(SevenZipLibrary, TheEmbeddedLibraryLoads) {
  const Library& library = sevenzip_test::EmbeddedLibrary();
  // Only the upper 16 bits of the version are compared; e.g. 0x170000 shifts down to 23 and
  // passes.
  EXPECT_GE(library.version() >> 16, 23u);
  // nl_langinfo(CODESET) reads the process's current character set, so this checks the locale as
  // loading left it.
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  EXPECT_NE(library.FormatClassId("7z"), library.FormatClassId("zip"));
  // An unknown format name must throw rather than return an id; reaching ADD_FAILURE means nothing
  // was thrown.
  try {
    library.FormatClassId("no such format");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), ErrorCode::kUnknownFormat);
  }
}

// Lists the names directly in a folder, without recursing, so two listings taken before and after
// show any file added or removed there.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The embedded library's bytes load from an anonymous memory file: no file is written on the way
// and the memory file's descriptor is closed once loaded, yet the library packs and unpacks.
TEST(SevenZipLibrary, TheEmbeddedLibraryLoadsFromMemory) {
  const platform::resources::Resource* embedded =
      platform::resources::Find(platform::sevenzip::kLibraryResourceId, platform::sevenzip::kLibraryResourceType);
  ASSERT_NE(embedded, nullptr);
  // Both the private temp folder and the sandbox are listed before loading, so any file the load
  // writes would show as a difference.
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  ASSERT_TRUE(temp);
  const std::set<std::string> temp_before = Names(*temp);
  const std::set<std::string> sandbox_before = Names(testsupport::SandboxDir());

  // Given a name and bytes, the library loads from memory; the name labels the memory file, which
  // is how the maps check below can find it.
  const Library library("memory-test-7z.so", embedded->data);
  EXPECT_EQ(Names(*temp), temp_before);
  EXPECT_EQ(Names(testsupport::SandboxDir()), sandbox_before);
  // The kernel lists a memfd mapping as "/memfd:<name> (deleted)", so this line proves the code is
  // mapped from the memory file and not from a path.
  EXPECT_NE(testsupport::ReadFile("/proc/self/maps").find("/memfd:memory-test-7z.so (deleted)"), std::string::npos);
  // Every open descriptor's link target is checked; a descriptor that closes during the walk just
  // gives an empty path through the ignored error code.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    EXPECT_EQ(fs::read_symlink(entry.path(), ignored).string().find("memory-test-7z.so"), std::string::npos)
        << entry.path() << " is still open";
  }

  const fs::path dir = testsupport::MakeTestDir("from-memory");
  const fs::path file = sevenzip_test::PutFile(dir / "in" / "notes.log", "notes\n");
  // The archive is written and later read by the memory-loaded library; the external tool tests it
  // in between, so both directions are checked independently.
  platform::sevenzip::ArchiveWriter(library, "7z").Write(dir / "notes.7z", {file});
  ASSERT_EQ(sevenzip_test::Run7z({"t", (dir / "notes.7z").string()}, dir), 0);
  platform::sevenzip::Extractor(library, "7z").Extract(dir / "notes.7z", dir / "out");
  EXPECT_EQ(testsupport::ReadFile(dir / "out" / "notes.log"), "notes\n");
}

// Copies a prebuilt file and sets its mode exactly, owner-only unless a case passes another;
// copy_file throws if the target already exists.
fs::path Copy(const fs::path& from, const fs::path& to, fs::perms perms = fs::perms::owner_all) {
  fs::copy_file(from, to);
  fs::permissions(to, perms);
  return to;
}

TEST(SevenZipLibrary, EachRefusalHasItsCode) {
  const fs::path dir = testsupport::MakeTestDir("libraries");
  struct Case {
    const char* what;
    std::function<fs::path()> file;
    ErrorCode code;
  } cases[] = {
      {"missing file", [&] { return dir / "missing.so"; }, ErrorCode::kLibraryNotFound},
      {"no library", [&] { return sevenzip_test::PutFile(dir / "text.so", "not a library\n"); }, ErrorCode::kLibraryLoadFailed},
      // Loaded as it is, the part past its end would kill the process (SIGBUS).
      {"a library cut off near its end",
       [&] {
         // The real library minus its last 8192 bytes still begins like a library file, so the
         // refusal must come from the short length.
         const std::string real = testsupport::ReadFile(ZV_SEVENZIP_LIBRARY);
         return sevenzip_test::PutFile(dir / "cut.so", real.substr(0, real.size() - 8192));
       },
       ErrorCode::kLibraryLoadFailed},
      {"no exports", [&] { return Copy(ZV_FAKE_7Z_NO_EXPORTS, dir / "no-exports.so"); }, ErrorCode::kMissingExport},
      {"another layout", [&] { return Copy(ZV_FAKE_7Z_LAYOUT, dir / "layout.so"); }, ErrorCode::kUnsupportedLayout},
      {"an older version", [&] { return Copy(ZV_FAKE_7Z_VERSION, dir / "version.so"); }, ErrorCode::kUnsupportedVersion},
      {"another interface id", [&] { return Copy(ZV_FAKE_7Z_IID, dir / "iid.so"); }, ErrorCode::kInterfaceMismatch},
      {"symbolic link",
       [&] {
         // The link points at a complete good copy, so only the link itself can cause the refusal.
         fs::create_symlink(Copy(ZV_SEVENZIP_LIBRARY, dir / "real.so"), dir / "link.so");
         return dir / "link.so";
       },
       ErrorCode::kLibraryIsLink},
      {"group-writable",
       [&] { return Copy(ZV_SEVENZIP_LIBRARY, dir / "group.so", fs::perms::owner_all | fs::perms::group_write); },
       ErrorCode::kLibraryUnsafe},
      {"a folder", [&] { return fs::create_directories(dir / "folder.so"), dir / "folder.so"; }, ErrorCode::kLibraryUnsafe},
  };
  for (const auto& c : cases) {
    try {
      // The case's file is made only here, right before its own load, so one case's setup cannot
      // affect an earlier case.
      Library library(c.file());
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.what();
    }
  }
}

}  // namespace
