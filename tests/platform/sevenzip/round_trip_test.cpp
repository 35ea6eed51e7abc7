/*
 * Packs a varied tree with the external 7z tool in three formats and checks that the library's
 * Extractor rebuilds it exactly, except that the setuid bit is dropped. It then runs two
 * extractors on one shared library from two threads at once. Snapshot compares entry types, file
 * permission bits and contents, so any difference in names, modes or bytes fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "tests/platform/sevenzip/sevenzip_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::sevenzip::Extractor;
using sevenzip_test::EmbeddedLibrary;
using sevenzip_test::RandomBytes;
using sevenzip_test::Run7z;
using sevenzip_test::Snapshot;

namespace {

// Sets the mode with chmod after writing, so the umask cannot strip bits such as setuid; a failed
// ASSERT returns only from this helper.
void WriteWithMode(const fs::path& path, const std::string& bytes, mode_t mode) {
  sevenzip_test::PutFile(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A tree with what component archives hold: nested and empty folders, an empty file, a large
// incompressible file, names beyond ASCII (one outside the BMP), an executable and a setuid file.
void MakeSourceTree(const fs::path& root) {
  fs::create_directories(root / "bin" / "lib" / "deep");
  fs::create_directories(root / "empty" / "also empty");
  WriteWithMode(root / "empty file", "", 0644);
  // 20 << 20 is 20 MiB of seeded bytes that will not compress.
  WriteWithMode(root / "bin" / "lib" / "deep" / "large.bin", RandomBytes(20 << 20, 1), 0644);
  WriteWithMode(root / "资源" / "说明.txt", "中文内容\n", 0644);
  WriteWithMode(root / "bin" / "\xF0\x9F\x98\x80.txt", "emoji\n", 0600);
  WriteWithMode(root / "bin" / "Setup.exe", "#!/bin/sh\nexit 0\n", 0755);
  WriteWithMode(root / "bin" / "helper", "setuid\n", 04755);
}

// One way to pack: a label for the test name, the format the Extractor takes (also the archive's
// extension), and the switches for the tool.
struct Format {
  const char* name;
  const char* extractor_format;
  std::vector<std::string> switches;
};

// Lets gtest print a parameter by its label.
void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class SevenZipRoundTrip : public testing::TestWithParam<Format> {};

TEST_P(SevenZipRoundTrip, SameTreeExecBitsKeptSetuidDropped) {
  const Format& format = GetParam();
  ::umask(022);
  const fs::path dir = testsupport::MakeTestDir("round-trip");
  MakeSourceTree(dir / "source");
  // Builds "a <switches> <archive> ." and runs it inside the source folder, so items are stored by
  // paths relative to it.
  std::vector<std::string> args = {"a"};
  args.insert(args.end(), format.switches.begin(), format.switches.end());
  const fs::path archive = dir / (std::string("archive.") + format.extractor_format);
  args.insert(args.end(), {archive.string(), "."});
  ASSERT_EQ(Run7z(args, dir / "source"), 0);

  Extractor(EmbeddedLibrary(), format.extractor_format).Extract(archive, dir / "out" / "component");

  sevenzip_test::Tree expected = Snapshot(dir / "source");
  // The source helper is 04755; it is expected back as 0755, with only the setuid bit gone.
  expected["bin/helper"].permissions = 0755;
  EXPECT_EQ(Snapshot(dir / "out" / "component"), expected);
}

// Each format's label becomes the name of its instantiated test.
INSTANTIATE_TEST_SUITE_P(Formats, SevenZipRoundTrip,
                         testing::Values(Format{"lzma2", "7z", {"-t7z", "-m0=LZMA2", "-mx=1"}},
                                         Format{"stored", "7z", {"-t7z", "-mx=0"}},
                                         Format{"zip", "zip", {"-tzip", "-mx=1"}}),
                         [](const testing::TestParamInfo<Format>& info) { return info.param.name; });

// One library serves extractions on several threads at once.
TEST(SevenZipConcurrency, TwoExtractionsAtOnce) {
  const fs::path dir = testsupport::MakeTestDir("concurrent");
  // Twenty files of 32 KiB of random bytes followed by 32 KiB of 'x', each seeded by its index, so
  // both archives hold compressible and incompressible data.
  for (int i = 0; i < 20; ++i) {
    sevenzip_test::PutFile(dir / "source" / ("f" + std::to_string(i)), RandomBytes(32 << 10, i) + std::string(32 << 10, 'x'));
  }
  ASSERT_EQ(Run7z({"a", "-t7z", "-mx=1", (dir / "a.7z").string(), "."}, dir / "source"), 0);
  ASSERT_EQ(Run7z({"a", "-tzip", "-mx=1", (dir / "a.zip").string(), "."}, dir / "source"), 0);

  const Extractor seven(EmbeddedLibrary(), "7z");
  const Extractor zip(EmbeddedLibrary(), "zip");
  // With a count of two, each thread waits for the other at the latch, so the extractions overlap
  // rather than run in turn.
  std::latch start(2);
  std::string errors[2];
  // Each thread extracts three times into separate round folders; the first exception ends its
  // loop and its message goes to that thread's own string.
  auto run = [&](const Extractor& extractor, const fs::path& archive, const fs::path& out, std::string& error) {
    start.arrive_and_wait();
    try {
      for (int round = 0; round < 3; ++round) extractor.Extract(archive, out / std::to_string(round));
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  // std::cref and std::ref make std::thread pass the extractor and the error string by reference
  // instead of copying them.
  std::thread first(run, std::cref(seven), dir / "a.7z", dir / "out7z", std::ref(errors[0]));
  std::thread second(run, std::cref(zip), dir / "a.zip", dir / "outzip", std::ref(errors[1]));
  first.join();
  second.join();

  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  const sevenzip_test::Tree expected = Snapshot(dir / "source");
  for (const char* out : {"out7z", "outzip"}) {
    for (int round = 0; round < 3; ++round) EXPECT_EQ(Snapshot(dir / out / std::to_string(round)), expected) << out;
  }
}

}  // namespace
