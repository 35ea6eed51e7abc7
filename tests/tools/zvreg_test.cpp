// zvreg runs as a separate process on the same hive files as the test: what one process writes,
// the other reads.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/sqlite_backend.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/registry.h"
#include "utils/text.h"

// The test process's own environment, which is copied into each child so that it runs in the same
// sandbox.
extern char** environ;

namespace {

namespace reg = platform::registry;

// A running zvreg whose two output pipes still have to be drained. Finish consumes it and closes
// both descriptors.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
  int err = -1;  // read end of its standard error
};

// Starts zvreg with `args`; `root` replaces ZERIVIVO_ROOT when it is not empty.
Child Start(const std::vector<std::string>& args, const std::string& root = "") {
  // Copies the environment. When a root is given, any ZERIVIVO_ROOT entry is dropped, so the child
  // sees exactly one: the entry appended below.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (root.empty() || std::string_view(*e).rfind("ZERIVIVO_ROOT=", 0) != 0) env_strings.emplace_back(*e);
  }
  if (!root.empty()) env_strings.push_back("ZERIVIVO_ROOT=" + root);
  std::vector<char*> env;
  // These pointers point into env_strings and arg_strings, which stay alive until posix_spawn has
  // returned.
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);

  std::vector<std::string> arg_strings = {ZVREG_PATH};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Both pipes are close-on-exec. The child keeps only the ends that dup2 places on descriptors 1
  // and 2, which lose that flag, so no stray write end stays open in it.
  int out_fds[2];
  int err_fds[2];
  EXPECT_EQ(::pipe2(out_fds, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, ZVREG_PATH, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  // The parent has already closed its write ends, so reading these read ends reaches end of file
  // once the child exits.
  child.out = out_fds[0];
  child.err = err_fds[0];
  return child;
}

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Everything until end of file. The tool writes little, so reading one stream after the other
// cannot block it.
std::string ReadAll(int fd) {
  // Reads until read returns 0 at end of file or -1 on error, then closes `fd`. Output read before
  // an error is kept.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Drains standard output, then standard error, then reaps the child. A child killed by a signal
// reports 128 plus the signal number; for example, SIGKILL (9) gives 137.
Result Finish(Child child) {
  Result result;
  result.out = ReadAll(child.out);
  result.err = ReadAll(child.err);
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result Zvreg(const std::vector<std::string>& args, const std::string& root = "") { return Finish(Start(args, root)); }

// Hive names and paths are matched without regard to case. "hklm" is accepted, and Version under
// SOFTWARE\Zerivivo is read back as version under software\zerivivo. Non-ASCII text survives the
// trip from UTF-8 to wide strings.
TEST(ZvregTest, ValuesSetByZvregAreReadHere) {
  ASSERT_EQ(Zvreg({"set", "HKLM", "SOFTWARE\\Zerivivo", "Version", "sz", "1.2 é😀"}).exit_code, 0);
  // Given in hex, 0x100000002 is 4294967298, which needs more than 32 bits, so reading it back
  // shows that all 64 bits were kept.
  ASSERT_EQ(Zvreg({"set", "hklm", "SOFTWARE\\Zerivivo", "Size", "qword", "0x100000002"}).exit_code, 0);
  ASSERT_EQ(Zvreg({"set", "HKCU", "SOFTWARE\\Zerivivo", "Flag", "dword", "7"}).exit_code, 0);

  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, L"software\\zerivivo", L"version", L""), L"1.2 é\U0001F600");
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerivivo", L"Size"), 0x100000002u);
  reg::RawValue flag;
  ASSERT_EQ(reg::HiveFor(HKEY_CURRENT_USER).QueryValue("SOFTWARE\\Zerivivo", "Flag", flag), reg::Status::kOk);
  EXPECT_EQ(flag.type, reg::REG_DWORD);
  // A dword is stored as four little-endian bytes: 7 becomes {7, 0, 0, 0}.
  EXPECT_EQ(flag.data, (std::vector<uint8_t>{7, 0, 0, 0}));
  // Size was written under HKLM only, so the user hive has no such value.
  EXPECT_EQ(utils::RegReadQword(HKEY_CURRENT_USER, L"SOFTWARE\\Zerivivo", L"Size"), std::nullopt);
}

// This process keeps its hive connection and statements between reads; every read still sees
// what another process committed just before, also when that process deleted the key and made it
// anew, and on a path deeper than the joined form of the lookup reaches.
TEST(ZvregTest, ChangesByAnotherProcessAreReadAtOnce) {
  // Builds SOFTWARE\L0\...\L39, a path of 41 components, for the deep case.
  std::wstring deep = L"SOFTWARE";
  for (int level = 0; level < 40; ++level) deep += L"\\L" + std::to_wstring(level);
  for (const std::wstring& key : {std::wstring(L"SOFTWARE\\Kept"), deep}) {
    SCOPED_TRACE(utils::WideToUtf8(key));
    const std::string key_text = utils::WideToUtf8(key);
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"Version", L"1"));
    ASSERT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"Version", L""), L"1");

    ASSERT_EQ(Zvreg({"set", "HKLM", key_text, "Version", "sz", "2"}).exit_code, 0);
    EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"Version", L""), L"2");
    ASSERT_EQ(Zvreg({"set", "HKLM", key_text, "Count", "qword", "7"}).exit_code, 0);
    EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Count"), 7u);

    // Deleting SOFTWARE removes the whole subtree, so both values vanish. The key is then made
    // anew under the same path, and the next read must see the new value.
    ASSERT_EQ(Zvreg({"delete", "HKLM", "SOFTWARE"}).exit_code, 0);
    EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"Version", L"gone"), L"gone");
    EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Count"), std::nullopt);
    ASSERT_EQ(Zvreg({"set", "HKLM", key_text, "Version", "sz", "3"}).exit_code, 0);
    EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"Version", L""), L"3");
  }
}

// list prints each key as a full-path header, followed by its values indented four spaces, with
// name, type and data separated by four spaces. An empty value name shows as (Default), and
// subkeys follow their parent.
TEST(ZvregTest, ListAndGetShowWhatWasWrittenHere) {
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Listed", L"", L"default text"));
  ASSERT_TRUE(utils::RegWriteQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Listed", L"Count", 42));
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Listed\\Sub", L"", L""));
  // Written through the hive directly to store raw bytes. 'a' and a single 0 byte make two bytes,
  // not a NUL-terminated UTF-16 text, so list prints them in hex as 6100.
  ASSERT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).SetValue("SOFTWARE\\Listed", "Cut", {reg::REG_SZ, {'a', 0}}),
            reg::Status::kOk);

  const Result list = Zvreg({"list", "HKLM", "SOFTWARE\\Listed"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\n"
            "    (Default)    REG_SZ    default text\n"
            "    Count    REG_QWORD    42\n"
            "    Cut    REG_SZ    (not a NUL-terminated UTF-16 text) 6100\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\\Sub\n");

  // get matches key and value names without regard to case and prints only the data. With no value
  // name it prints the default value.
  const Result get = Zvreg({"get", "HKLM", "software\\listed", "COUNT"});
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "42\n");
  EXPECT_EQ(Zvreg({"get", "HKLM", "SOFTWARE\\Listed"}).out, "default text\n");
}

TEST(ZvregTest, ClassesRootIsPartOfTheMachineHive) {
  // HKCR paths land under HKLM\SOFTWARE\Classes. A value set through one name is read through the
  // other, and a delete through HKCR is seen through HKEY_CLASSES_ROOT.
  ASSERT_EQ(Zvreg({"set", "HKCR", "zerivivo\\shell", "", "sz", "open"}).exit_code, 0);
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\zerivivo\\shell", L"", L""), L"open");
  EXPECT_EQ(Zvreg({"delete", "HKCR", "zerivivo"}).exit_code, 0);
  EXPECT_EQ(utils::RegReadString(HKEY_CLASSES_ROOT, L"zerivivo\\shell", L"", L"gone"), L"gone");
}

TEST(ZvregTest, DeleteTakesTheWholeTree) {
  // These values sit two levels below the deleted key, so the delete must reach grandchildren. The
  // sibling SOFTWARE\Kept must survive.
  ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Doomed\\A\\B", L"v", 1));
  ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Kept", L"v", 1));
  EXPECT_EQ(Zvreg({"delete", "HKCU", "SOFTWARE\\Doomed"}).exit_code, 0);
  EXPECT_EQ(reg::HiveFor(HKEY_CURRENT_USER).OpenKey("SOFTWARE\\Doomed", false), reg::Status::kNotFound);
  EXPECT_EQ(utils::RegReadQword(HKEY_CURRENT_USER, L"SOFTWARE\\Kept", L"v"), 1u);
  // Delete is idempotent: a missing key is not an error.
  EXPECT_EQ(Zvreg({"delete", "HKCU", "SOFTWARE\\Doomed"}).exit_code, 0);  // already gone
}

// Exit 2 marks rejected requests: missing arguments, an unknown hive or verb, or 4294967296 as a
// dword (2^32, one past the maximum). It also covers a negative or digitless qword, an unsupported
// type, an empty key path and names that are not valid UTF-8. Exit 1 marks well-formed requests
// that fail: reading a missing key, or setting under a path that starts with a backslash.
TEST(ZvregTest, BadRequestsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{}, 2},
      {{"list"}, 2},
      {{"list", "HKXX"}, 2},
      {{"frobnicate", "HKLM", "K"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v", "dword", "4294967296"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v", "qword", "-1"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v", "qword", "0x"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v", "binary", "00"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v", "sz"}, 2},
      {{"delete", "HKLM", ""}, 2},
      {{"delete", "HKCR", ""}, 2},
      {{"delete", "HKLM", "SOFTWARE\\Present\xC0\xAF"}, 2},
      {{"set", "HKLM", "", "v", "sz", "x"}, 2},
      {{"set", "HKCU", "", "v", "dword", "1"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad\xFF", "v", "sz", "x"}, 2},
      {{"set", "HKLM", "SOFTWARE\\Bad", "v\xED\xA0\x80", "sz", "x"}, 2},
      {{"get", "HKLM", "SOFTWARE\\Bad", "v"}, 1},
      {{"list", "HKLM", "SOFTWARE\\Bad"}, 1},
      {{"set", "HKLM", "\\Bad", "v", "sz", "x"}, 1},
  };
  // SOFTWARE\Present exists before the cases run. The final checks then show that the rejected
  // delete, whose path begins with it, neither removed its value nor gave it a subkey.
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Present", L"v", L"kept"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Zvreg(c.args).exit_code, c.exit_code);
  }
  // After all cases, no Bad key exists, and neither hive's root key gained the value v from the
  // empty-path sets.
  EXPECT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).OpenKey("SOFTWARE\\Bad", false), reg::Status::kNotFound);
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Present", L"v", L""), L"kept");
  reg::RawValue value;
  EXPECT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).QueryValue("", "v", value), reg::Status::kNotFound);
  EXPECT_EQ(reg::HiveFor(HKEY_CURRENT_USER).QueryValue("", "v", value), reg::Status::kNotFound);
  std::string child;
  EXPECT_EQ(reg::HiveFor(HKEY_LOCAL_MACHINE).EnumSubkey("SOFTWARE\\Present", 0, child), reg::Status::kNotFound);
}

// What a refusal must leave as it was: type, owner, mode and bytes of a hive file and its
// -wal and -shm files.
std::string Snapshot(const std::filesystem::path& hive) {
  // Uses lstat, so a symbolic link is described itself rather than its target. Contents are read
  // only for regular files, since opening a FIFO for reading would block with no writer. A missing
  // file is recorded as such.
  std::string snapshot;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = hive.string() + suffix;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      snapshot += std::string(suffix) + " missing\n";
      continue;
    }
    snapshot += std::string(suffix) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                std::to_string(st.st_size) + "\n";
    if (S_ISREG(st.st_mode)) snapshot += testsupport::ReadFile(path);
  }
  return snapshot;
}

TEST(ZvregTest, HiveFilesOthersCouldHaveWrittenAreRefusedWithTheirCause) {
  const auto chown_to = [](uid_t uid) {
    return [uid](const std::filesystem::path& hive) { ASSERT_EQ(::chown(hive.c_str(), uid, 0), 0); };
  };
  const auto chmod_to = [](const char* suffix, mode_t mode) {
    return [suffix, mode](const std::filesystem::path& hive) {
      ASSERT_EQ(::chmod((hive.string() + suffix).c_str(), mode), 0);
    };
  };
  // Removes the hive and its -wal and -shm files, then lets `make` put something else at the hive
  // path.
  const auto replace = [](std::function<void(const std::filesystem::path&)> make) {
    return [make](const std::filesystem::path& hive) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(hive.string() + suffix);
      make(hive);
    };
  };
  // cause is the text zvreg ends its error line with. reason, when not empty, is the detail the
  // registry prints after naming the refused file.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> spoil;
    std::string cause;   // zvreg's message
    std::string reason;  // the registry's line; empty: none
  };
  const Case cases[] = {
      {"owned by another user", chown_to(12345), "access denied", "owned by another user (uid 12345)"},
      {"writable by the group", chmod_to("", 0664), "access denied", "writable by other users (mode 0664)"},
      {"WAL file writable by all", chmod_to("-wal", 0666), "access denied", "-wal: writable by other users (mode 0666)"},
      {"symbolic link", replace([](const std::filesystem::path& hive) {
         // The link points at a valid hive holding the same key, so the link itself is the only
         // cause left for the refusal.
         const std::filesystem::path real = hive.parent_path() / "real.db";
         reg::SqliteBackend(real, reg::SqliteBackend::Scope::kMachine).CreateKey("SOFTWARE\\Pre");
         std::filesystem::create_symlink(real, hive);
       }),
       "access denied", "not a regular file"},
      {"FIFO", replace([](const std::filesystem::path& hive) { ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0); }),
       "access denied", "not a regular file"},
      {"garbage", replace([](const std::filesystem::path& hive) {
         // Mode 0644 and the test's own ownership pass the owner and mode checks, so only the
         // content is wrong. No registry line is expected, which is why reason is empty.
         testsupport::WriteFile(hive, std::string(8192, 'x'));
         ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
       }),
       "not a hive", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = testsupport::MakeTestDir("refused" + std::to_string(index++));
    const std::filesystem::path hive = root / "var/lib/zerivivo/registry/HKLM.db";
    ASSERT_EQ(reg::SqliteBackend(hive, reg::SqliteBackend::Scope::kMachine).CreateKey("SOFTWARE\\Pre"),
              reg::Status::kOk);
    c.spoil(hive);
    // Taken after spoiling, so the comparison at the end shows that get, set and delete all left
    // the three files unchanged.
    const std::string before = Snapshot(hive);

    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "HKLM", "SOFTWARE\\Pre", "v"},
                                                 std::vector<std::string>{"set", "HKLM", "SOFTWARE\\Pre", "v", "sz", "x"},
                                                 std::vector<std::string>{"delete", "HKLM", "SOFTWARE\\Pre"}}) {
      SCOPED_TRACE(args[0]);
      // The root is passed as ZERIVIVO_ROOT, so zvreg opens the spoiled HKLM.db under it.
      const Result result = Zvreg(args, root.string());
      EXPECT_EQ(result.exit_code, 1);
      // The cause must follow ": " and end its line, so a message that merely contains the words
      // elsewhere does not match.
      EXPECT_NE(result.err.find(": " + c.cause + "\n"), std::string::npos) << result.err;
      if (!c.reason.empty()) {
        EXPECT_NE(result.err.find("registry: hive file refused: " + hive.string()), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reason + "\n"), std::string::npos) << result.err;
      }
    }
    EXPECT_EQ(Snapshot(hive), before);
  }
}

TEST(ZvregTest, AHiveLockedByAnotherProcessIsNamedAsSuch) {
  const std::filesystem::path root = testsupport::MakeTestDir("locked");
  const std::filesystem::path hive = root / "var/lib/zerivivo/registry/HKLM.db";
  ASSERT_EQ(reg::SqliteBackend(hive, reg::SqliteBackend::Scope::kMachine).CreateKey("SOFTWARE\\Pre"), reg::Status::kOk);
  // A second connection made with SQLite directly. The IMMEDIATE transaction takes the write lock
  // and keeps it until `lock` is destroyed at the end of the test, so zvreg's set cannot commit.
  SQLite::Database holder(hive.string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction lock(holder, SQLite::TransactionBehavior::IMMEDIATE);  // holds the write lock

  // zvreg waits for the lock as long as the hive allows, then gives up.
  const Result result = Zvreg({"set", "HKLM", "SOFTWARE\\Pre", "v", "sz", "x"}, root.string());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(": locked by another process\n"), std::string::npos) << result.err;
}

TEST(ZvregTest, ProcessesWritingAtOnceLoseNothing) {
  // A root of its own, so the hive file does not exist yet when the writers start.
  const std::filesystem::path root = testsupport::MakeTestDir("concurrent");
  // All writers start before any is reaped, so they race to create the hive file and to write to
  // it.
  constexpr int kWriters = 8;
  std::vector<Child> children;
  for (int i = 0; i < kWriters; ++i) {
    children.push_back(Start({"set", "HKLM", "SOFTWARE\\Race\\W" + std::to_string(i), "n", "qword", std::to_string(i)},
                             root.string()));
  }
  for (Child& child : children) EXPECT_EQ(Finish(child).exit_code, 0);

  reg::SqliteBackend hive(root / "var/lib/zerivivo/registry/HKLM.db", reg::SqliteBackend::Scope::kMachine);
  for (int i = 0; i < kWriters; ++i) {
    reg::RawValue value;
    ASSERT_EQ(hive.QueryValue("SOFTWARE\\Race\\W" + std::to_string(i), "n", value), reg::Status::kOk) << i;
    // Qwords are stored little-endian, so for i below 256 the first byte equals i; for example, 5
    // is stored as {5, 0, 0, 0, 0, 0, 0, 0}.
    EXPECT_EQ(value.data[0], i);
  }
}

}  // namespace
