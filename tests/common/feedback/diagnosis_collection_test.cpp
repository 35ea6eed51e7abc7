#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_collector.h"
#include "common/feedback/file_util.h"
#include "common/feedback/log_copy.h"
#include "platform/fs/locations.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

fs::path Put(const fs::path& path, const std::string& bytes = "log line\n") {
  fs::create_directories(path.parent_path());
  return testsupport::WriteFile(path, bytes);
}

fs::path Utf8(const std::wstring& path) { return utils::WideToUtf8(path); }

// A sparse file of `size` bytes with `head` at its start and `tail` at its end.
void PutSparse(const fs::path& path, uint64_t size, const std::string& head, const std::string& tail) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// Collections in the sandbox: the client's folders from the in-memory registry, the stand-in
// journal reader with no entries, the real 7-Zip library copied where the client keeps it.
class DiagnosisCollection : public diagnosis_test::DiagnosisTest {
 protected:
  void SetUp() override {
    DiagnosisTest::SetUp();
    environment.journalctl = ZV_FAKE_JOURNALCTL;
    Apply();
    unsetenv("ZV_FAKE_JOURNAL_ARGS");
    unsetenv("ZV_FAKE_JOURNAL_ENTRIES");
    unsetenv("ZV_FAKE_JOURNAL_FOREVER");
    unsetenv("ZV_FAKE_JOURNAL_EXIT");
    const ClientPaths& paths = ClientPaths::Instance();
    // Each test has its own install and data folders.
    const fs::path dir = testsupport::MakeTestDir("client");
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath", utils::Utf8ToWide((dir / "install").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"ZerivivoData", utils::Utf8ToWide((dir / "data").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.1.1234"));
    temp_ = ClientPaths::GetTempDir(0);
    user_temp_ = *platform::fs::PrivateTempDir();
    // The temporary folders and the engine's folder (in the program files, not in the install
    // folder) are shared by the tests of this program: start them empty.
    for (const fs::path& folder : {temp_, user_temp_ / "AndroidEmulator", user_temp_ / "gbus_cgsdk",
                                   Utf8(paths.GetComponentDir(2))}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path());
    }
    archive_ = diagnosis::LocalArchivePath(diagnosis::DiagnosisTickText());
  }

  static void PutLibrary(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(ZV_SEVENZIP_LIBRARY, folder / "7za.dll", fs::copy_options::overwrite_existing);
  }
  fs::path ProductFolder() const { return Utf8(ClientPaths::Instance().GetComponentDir(1)); }

  // What is left beside the archive (the logs of the tests' captures aside).
  std::set<std::string> TempContents() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kCapturePrefix)) names.insert(name);
    }
    return names;
  }
  // The log of a capture, named to be told apart from what the collection leaves.
  static constexpr char kCapturePrefix[] = "capture-";

  fs::path temp_;
  fs::path user_temp_;
  fs::path archive_;
};

TEST_F(DiagnosisCollection, FlatArchiveOfEverySource) {
  const ClientPaths& paths = ClientPaths::Instance();
  const fs::path data = Utf8(paths.GetDataPath());
  const fs::path product_root = Utf8(paths.GetComponentRoot(1));
  PutLibrary(ProductFolder());
  // Setup logs of component folders at any depth.
  Put(data / "Component" / "Foo" / "logs" / "x.log");
  Put(data / "Component" / "group" / "Bar" / "logs" / "y.xlog");
  // Version folders of the product: only a full four-part version counts; the log-name rule.
  for (const char* name : {"a.log", "b.txt", "logcatd_main", "tombstone_01", "X.LOG"}) {
    Put(product_root / "5.0.1.1234" / "logs" / name);
  }
  Put(product_root / "5.0.1" / "logs" / "old.log");
  Put(product_root / "beta" / "logs" / "beta.log");
  // The fixed folders, one of them holding one name twice.
  Put(Utf8(paths.GetComponentDir(2)) / "logs" / "one" / "dup.log", "first or second\n");
  Put(Utf8(paths.GetComponentDir(2)) / "logs" / "two" / "dup.log", "first or second\n");
  Put(Utf8(paths.GetComponentDir(3)) / "logs" / "image.log");
  Put(Utf8(paths.GetAppsDir()) / "logs" / "app.log");
  Put(temp_ / "zerivivo_install.log", "the installer's log\n");
  Put(temp_ / "ZerivivoVfs.exe.log");
  Put(temp_ / "other.log");  // not one of the six
  Put(user_temp_ / "AndroidEmulator" / "render.log");
  Put(data / "vospa_data" / "log" / "vospa.log");
  Put(user_temp_ / "gbus_cgsdk" / "deep" / "cloud.log");
  // A further file, one too large, and a leftover bundle of an interrupted collection.
  const fs::path further = Put(testsupport::MakeTestDir("further") / "notes.txt", "notes\n");
  PutSparse(further.parent_path() / "huge.txt", uint64_t{50} << 20, "h", "t");
  Put(temp_ / "ZerivivoDiagnosis" / "stale.log");

  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {further, further.parent_path() / "huge.txt"}));

  EXPECT_EQ(diagnosis_test::ArchiveNames(archive_),
            (std::set<std::string>{"diagnosis.log", "Application.evtx", "System.evtx", "[setup-Foo]x.log",
                                   "[setup-Bar]y.xlog", "[quorbels-5.0.1.1234]a.log",
                                   "[quorbels-5.0.1.1234]logcatd_main", "[quorbels-5.0.1.1234]tombstone_01",
                                   "[kendu]dup.log", "[image]image.log", "[vellor]app.log",
                                   "[temp-install]zerivivo_install.log", "[temp-vfs]ZerivivoVfs.exe.log",
                                   "[render]render.log", "[vospa]vospa.log", "[cloud_sdk]cloud.log", "notes.txt"}));
  const fs::path out = testsupport::MakeTestDir("flat-out");
  ASSERT_TRUE(diagnosis_test::ExtractArchive(archive_, out));
  EXPECT_EQ(testsupport::ReadFile(out / "[temp-install]zerivivo_install.log"), "the installer's log\n");
  EXPECT_TRUE(testsupport::ReadFile(out / "diagnosis.log").starts_with("CPU: Fake CPU @ 3.00GHz\r\n"));
  // Only the archive is left: no bundle folder, no temporary archive.
  EXPECT_EQ(TempContents(), (std::set<std::string>{archive_.filename().string(), "other.log",
                                                   "ZerivivoVfs.exe.log", "zerivivo_install.log"}));

  // A second collection into the same path replaces the archive.
  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {}));
  EXPECT_FALSE(diagnosis_test::ArchiveNames(archive_).count("notes.txt"));
}

// Links to a secret (a file, a folder, a source folder itself, a further file) and a FIFO under
// a log's name: the secret is nowhere in the archive and nothing blocks.
TEST_F(DiagnosisCollection, HostileSources) {
  const ClientPaths& paths = ClientPaths::Instance();
  PutLibrary(temp_ / "install-resources");
  const fs::path secret_dir = testsupport::MakeTestDir("secret");
  const fs::path secret = Put(secret_dir / "secret.log", "SECRET\n");
  const fs::path kendu_logs = Utf8(paths.GetComponentDir(2)) / "logs";
  Put(kendu_logs / "plain.log");
  fs::create_symlink(secret, kendu_logs / "file-link.log");
  fs::create_symlink(secret_dir, kendu_logs / "folder-link");
  ASSERT_EQ(::mkfifo((kendu_logs / "fifo.log").c_str(), 0600), 0);
  fs::create_directories(Utf8(paths.GetComponentDir(3)));
  fs::create_symlink(secret_dir, Utf8(paths.GetComponentDir(3)) / "logs");
  fs::create_symlink(secret, temp_ / "launcher.log");
  fs::create_directories(Utf8(paths.GetDataPath()) / "Component" / "Foo");
  fs::create_symlink(secret_dir, Utf8(paths.GetDataPath()) / "Component" / "Foo" / "logs");
  fs::create_symlink(secret_dir, Utf8(paths.GetDataPath()) / "Component" / "Linked");
  fs::create_symlink(secret, testsupport::MakeTestDir("further-link") / "further.log");

  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {testsupport::SandboxDir() / "further-link" / "further.log"}));

  EXPECT_EQ(diagnosis_test::ArchiveNames(archive_),
            (std::set<std::string>{"diagnosis.log", "Application.evtx", "System.evtx", "[kendu]plain.log"}));
  const fs::path out = testsupport::MakeTestDir("hostile-out");
  ASSERT_TRUE(diagnosis_test::ExtractArchive(archive_, out));
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(testsupport::ReadFile(entry.path()).find("SECRET"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(testsupport::ReadFile(secret), "SECRET\n");
}

// A 60 MiB log gives its last 50 MiB, as it stood when opened.
TEST_F(DiagnosisCollection, LongLogGivesItsEnd) {
  const fs::path dir = testsupport::MakeTestDir("long-log");
  PutSparse(dir / "logs" / "big.log", uint64_t{60} << 20, "HEAD", "TAIL");
  fs::create_directory(dir / "bundle");
  const int bundle_fd = ::open((dir / "bundle").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(bundle_fd, 0);
  diagnosis::BundleWriter(bundle_fd, uint64_t{256} << 20).CopyLogTree("[vellor]", dir / "logs");
  ::close(bundle_fd);

  const fs::path copy = dir / "bundle" / "[vellor]big.log";
  ASSERT_EQ(fs::file_size(copy), uint64_t{50} << 20);
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  char head[4] = {}, tail[4] = {};
  ASSERT_EQ(::pread(fd, head, 4, 0), 4);
  ASSERT_EQ(::pread(fd, tail, 4, (50 << 20) - 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(tail, 4), "TAIL");
}

// The log trees share one budget: what no longer fits is left out; the client's temporary logs
// do not count against it.
TEST_F(DiagnosisCollection, TreesOverBudget) {
  environment.log_tree_budget = 1 << 20;
  Apply();
  PutLibrary(ProductFolder());
  const ClientPaths& paths = ClientPaths::Instance();
  for (int i = 0; i < 3; ++i) {
    Put(Utf8(paths.GetComponentDir(2)) / "logs" / ("k" + std::to_string(i) + ".log"), std::string(400 << 10, 'k'));
    Put(Utf8(paths.GetAppsDir()) / "logs" / ("a" + std::to_string(i) + ".log"), std::string(400 << 10, 'a'));
  }
  Put(Utf8(paths.GetAppsDir()) / "logs" / "small.log", "small\n");
  Put(temp_ / "uninstall.log", std::string(2 << 20, 'u'));

  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {}));
  const std::set<std::string> names = diagnosis_test::ArchiveNames(archive_);
  int trees = 0;
  for (const std::string& name : names) trees += name.starts_with("[kendu]k") || name.starts_with("[vellor]a");
  EXPECT_EQ(trees, 2) << "two logs of 400 KiB fit into 1 MiB";
  EXPECT_TRUE(names.count("[vellor]small.log"));
  EXPECT_TRUE(names.count("[temp-uninstall]uninstall.log"));
}

// A version folder that cannot be opened is skipped, and the listing goes on: the folder the
// listing meets first is the closed one.
TEST_F(DiagnosisCollection, AVersionFolderThatCannotBeOpenedIsSkipped) {
  const fs::path dir = testsupport::MakeTestDir("closed-version");
  const fs::path product = dir / "product";
  for (const char* version : {"5.0.1.1", "5.0.1.2", "5.0.1.3"}) Put(product / version / "logs" / "v.log", version);
  const std::string closed = fs::directory_iterator(product)->path().filename().string();
  fs::permissions(product / closed, fs::perms::none);
  fs::create_directory(dir / "bundle");
  const int bundle_fd = ::open((dir / "bundle").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(bundle_fd, 0);
  testsupport::WithoutPermissionOverride([&] { diagnosis::BundleWriter(bundle_fd, uint64_t{1} << 20).CopyClientLogs(product); });
  ::close(bundle_fd);
  fs::permissions(product / closed, fs::perms::owner_all);

  std::set<std::string> expected;
  for (const char* version : {"5.0.1.1", "5.0.1.2", "5.0.1.3"}) {
    if (version != closed) expected.insert("[quorbels-" + std::string(version) + "]v.log");
  }
  std::set<std::string> copied;
  for (const auto& entry : fs::directory_iterator(dir / "bundle")) copied.insert(entry.path().filename().string());
  EXPECT_EQ(copied, expected);
}

// A machine where no install stage ran has no library file: the library this program embeds
// packs the bundle, loaded from memory with no file written for it.
TEST_F(DiagnosisCollection, WithoutALibraryFileTheEmbeddedOnePacks) {
  Put(Utf8(ClientPaths::Instance().GetAppsDir()) / "logs" / "app.log");
  testsupport::LogCapture log(std::string(kCapturePrefix) + "embedded");
  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {}));

  EXPECT_TRUE(diagnosis_test::ArchiveNames(archive_).count("[vellor]app.log"));
  EXPECT_EQ(TempContents(), std::set<std::string>{archive_.filename().string()})
      << "no bundle folder, no install-resources folder";
  for (const auto& entry : fs::directory_iterator(user_temp_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("7z-")) << entry.path() << " is left";
  }
  const std::string maps = testsupport::ReadFile("/proc/self/maps");
  EXPECT_NE(maps.find("/memfd:zerivivo-7z.so (deleted)"), std::string::npos) << maps;
  EXPECT_EQ(log.Text().find("[CollectDiagnosis]"), std::string::npos);
}

// A library file that is there but cannot be loaded (left by an install stage cut off on a full
// disk) is passed over with a line naming it and why; the next library packs the bundle.
TEST_F(DiagnosisCollection, ALibraryFileThatCannotBeLoadedIsPassedOver) {
  const fs::path product = ProductFolder() / "7za.dll";
  const fs::path resources = temp_ / "install-resources" / "7za.dll";
  struct Case {
    const char* label;
    bool resources_loads;  // else it is no library either: the embedded library packs
  };
  // The install-resources file is loaded last: a loaded library's file is never rewritten.
  for (const Case c : {Case{"the embedded library packs", false}, Case{"the install-resources library packs", true}}) {
    SCOPED_TRACE(c.label);
    Put(product, "not a library");
    if (c.resources_loads) {
      PutLibrary(resources.parent_path());
    } else {
      Put(resources, std::string(4096, '\x7f'));
    }
    std::vector<fs::path> bad = {product};
    if (!c.resources_loads) bad.push_back(resources);
    testsupport::LogCapture log(kCapturePrefix + std::string(c.label));
    ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {}));

    EXPECT_TRUE(diagnosis_test::ArchiveNames(archive_).count("diagnosis.log"));
    const std::string text = log.Text();
    for (const fs::path& file : bad) {
      EXPECT_NE(text.find("[ChooseLibrary]: 7-Zip library file " + file.string() + " not used: 7-Zip library " +
                          file.string() + " cannot be loaded: "),
                std::string::npos)
          << text;
    }
    size_t lines = 0;
    for (size_t at = text.find("[ChooseLibrary]"); at != std::string::npos; at = text.find("[ChooseLibrary]", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, bad.size()) << text;
    EXPECT_EQ(text.find("[CollectDiagnosis]"), std::string::npos) << text;
  }
  const std::string maps = testsupport::ReadFile("/proc/self/maps");
  EXPECT_NE(maps.find(resources.string()), std::string::npos) << "the install-resources library is loaded";
}

// Every collection that writes no archive says why, in one line.
TEST_F(DiagnosisCollection, AFailedCollectionLogsOneLineWithItsCause) {
  const fs::path closed = testsupport::MakeTestDir("closed-temp");
  // A name the archive can have, but its temporary file beside it (".XXXXXX" more) cannot.
  const fs::path long_name = temp_ / (std::string(250, 'x') + ".7z");
  struct Case {
    const char* label;
    fs::path archive;
    std::string cause;  // what the logged cause holds
  };
  const std::vector<Case> cases = {
      {"an archive that cannot be written", long_name, "cannot create a temporary file for " + long_name.string()},
      {"a folder the bundle cannot be made in", closed / archive_.filename(),
       "cannot make the bundle folder " + (closed / diagnosis::kBundleFolderName).string() + ": " + std::strerror(EACCES)},
  };
  PutLibrary(ProductFolder());
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::LogCapture log(kCapturePrefix + std::to_string(&c - cases.data()));
    std::string failure;
    bool written = true;
    testsupport::WithoutPermissionOverride(
        [&] { written = diagnosis::CollectDiagnosis(c.archive, {}, nullptr, &failure); });

    EXPECT_FALSE(written);
    EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
    const std::string text = log.Text();
    const std::string line = "[CollectDiagnosis]: diagnosis bundle " + c.archive.filename().string() +
                             " not written: " + failure + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("[CollectDiagnosis]"), text.rfind("[CollectDiagnosis]")) << "one line";
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.archive)));
  }
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_EQ(TempContents(), std::set<std::string>{}) << "no bundle folder left";
}

TEST_F(DiagnosisCollection, AStopEndsTheCollectionWithoutAnArchive) {
  PutLibrary(ProductFolder());
  Put(temp_ / "zerivivo_install.log");
  std::atomic<bool> stop{false};
  // Shut-down begins while the diagnosis log is written.
  environment.opengl_version = [&stop] {
    stop = true;
    return std::string("4.6.0");
  };
  Apply();

  testsupport::LogCapture log(std::string(kCapturePrefix) + "stopped");
  EXPECT_FALSE(diagnosis::CollectDiagnosis(archive_, {}, &stop));
  EXPECT_EQ(TempContents(), std::set<std::string>{"zerivivo_install.log"}) << "no archive, no bundle folder";
  EXPECT_NE(log.Text().find("[CollectDiagnosis]: diagnosis bundle " + archive_.filename().string() +
                            " not written: stopped by shut-down\n"),
            std::string::npos);

  // A writer asked to stop copies nothing more.
  const fs::path bundle = testsupport::MakeTestDir("stopped-bundle");
  const diagnosis::UniqueFd bundle_fd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  diagnosis::BundleWriter writer(bundle_fd.get(), uint64_t{1} << 20, &stop);
  writer.CopyTempLogs();
  writer.CopyFurtherFile(temp_ / "zerivivo_install.log");
  EXPECT_TRUE(fs::is_empty(bundle));
}

}  // namespace
