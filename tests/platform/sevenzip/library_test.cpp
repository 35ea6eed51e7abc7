#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/sevenzip/error.h"
#include "platform/sevenzip/library.h"
#include "tests/platform/sevenzip/sevenzip_test_support.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sevenzip::Error;
using platform::sevenzip::ErrorCode;
using platform::sevenzip::Library;

namespace {

// The real library loads once its checks pass; it needed and got a UTF-8 locale.
TEST(SevenZipLibrary, TheEmbeddedLibraryLoads) {
  const Library& library = sevenzip_test::EmbeddedLibrary();
  EXPECT_GE(library.version() >> 16, 23u);
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  EXPECT_NE(library.FormatClassId("7z"), library.FormatClassId("zip"));
  try {
    library.FormatClassId("no such format");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), ErrorCode::kUnknownFormat);
  }
}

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
      {"no exports", [&] { return Copy(ZV_FAKE_7Z_NO_EXPORTS, dir / "no-exports.so"); }, ErrorCode::kMissingExport},
      {"another layout", [&] { return Copy(ZV_FAKE_7Z_LAYOUT, dir / "layout.so"); }, ErrorCode::kUnsupportedLayout},
      {"an older version", [&] { return Copy(ZV_FAKE_7Z_VERSION, dir / "version.so"); }, ErrorCode::kUnsupportedVersion},
      {"another interface id", [&] { return Copy(ZV_FAKE_7Z_IID, dir / "iid.so"); }, ErrorCode::kInterfaceMismatch},
      {"symbolic link",
       [&] {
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
      Library library(c.file());
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.what();
    }
  }
}

}  // namespace
