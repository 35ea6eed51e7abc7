#pragma once

// What the install-stage tests share on top of the download-stage fixture: component archives
// packed at test time by the 7z tool, with the recorder program as each component's Setup.exe.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/src/impl/install_download_fixture.h"
#include "tests/support/recorder_client.h"

namespace installtest {

// One file or link of a component's tree.
struct TreeEntry {
  std::string path;   // relative, "/" separated
  std::string bytes;  // the content, or a link's target
  mode_t mode = 0644;
  bool link = false;
};

// How an archive is packed.
struct PackOptions {
  bool stored = false;  // -mx0: the data bytes stand in the archive as they are
  std::optional<std::pair<std::string, std::string>> rename;  // `7z rn` of one item afterwards
};

// Runs the 7z tool in `folder`; its output is dropped.
inline void Run7z(const fs::path& folder, const std::vector<std::string>& args) {
  platform::process::StartOptions options;
  options.working_dir = folder;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.stdout_fd = null;
  platform::process::StartResult started = platform::process::Start("7z", args, options);
  ::close(null);
  ASSERT_EQ(started.error, 0) << "7z cannot start";
  ASSERT_EQ(started.child.Wait(), 0) << "7z " << args.front();
}

// Makes the tree of `entries` under `work`/tree-<name> and packs it into `work`/<name>.7z;
// returns the archive's bytes.
inline std::string Pack(const fs::path& work, const std::string& name, const std::vector<TreeEntry>& entries,
                        const PackOptions& pack = {}) {
  const fs::path tree = work / ("tree-" + name);
  fs::remove_all(tree);
  fs::create_directories(tree);
  bool links = false;
  for (const TreeEntry& entry : entries) {
    const fs::path path = tree / entry.path;
    fs::create_directories(path.parent_path());
    if (entry.link) {
      fs::create_symlink(entry.bytes, path);
      links = true;
      continue;
    }
    WriteFile(path, entry.bytes);
    fs::permissions(path, static_cast<fs::perms>(entry.mode));
  }
  const fs::path archive = work / (name + ".7z");
  fs::remove(archive);
  std::vector<std::string> args = {"a", "-t7z", "-bd", "-y"};
  // The fastest compression unless stored: the setup programs packed are whole test binaries.
  args.push_back(pack.stored ? "-mx0" : "-mx1");
  if (links) args.push_back("-snl");
  args.push_back(archive.string());
  args.push_back(".");
  Run7z(tree, args);
  if (pack.rename) Run7z(work, {"rn", "-bd", "-y", archive.string(), pack.rename->first, pack.rename->second});
  return ReadFile(archive);
}

// The recorder as a component's setup program; `ending` (an exit code, or "signal N") goes into
// the file beside it that it ends by.
inline std::vector<TreeEntry> SetupEntries(const std::string& ending = "", mode_t mode = 0755) {
  std::vector<TreeEntry> entries = {{"Setup.exe", ReadFile(testsupport::RecorderProgram()), mode}};
  if (!ending.empty()) entries.push_back({"Setup.exe.exit", ending});
  return entries;
}

// The product's tree: its setup program and the three files the install checks for.
inline std::vector<TreeEntry> ProductEntries(const std::string& ending = "", bool with_icon = true) {
  std::vector<TreeEntry> entries = SetupEntries(ending);
  entries.push_back({"DirizavuRerivare.exe", "launcher", 0755});
  entries.push_back({"Uninstall.exe", "uninstaller", 0755});
  if (with_icon) entries.push_back({"resources/icon/apk.ico", "icon"});
  return entries;
}

// Every regular file under `folder` by relative path, with its content.
inline std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = ReadFile(it->path());
  }
  return files;
}

inline std::map<std::string, std::string> TreeOf(const std::vector<TreeEntry>& entries) {
  std::map<std::string, std::string> files;
  for (const TreeEntry& entry : entries) files[entry.path] = entry.bytes;
  return files;
}

// The arguments every setup program gets; with `no_service` also "--no-create-service" "".
inline std::vector<std::string> SetupArguments(bool no_service) {
  std::vector<std::string> args = {"--install", "1", "--no-create-desktop-link", "1"};
  if (no_service) args.insert(args.end(), {"--no-create-service", ""});
  args.insert(args.end(), {"--no-create-start-menu-link", "1"});
  return args;
}

// The setup programs that ran, by the name of their component's folder, in order; each with
// the arguments it got (argv[0] left out).
inline std::vector<std::pair<std::string, std::vector<std::string>>> SetupsRun(const fs::path& record) {
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  for (const testsupport::RecorderRun& run : testsupport::ReadRecorderRuns(record)) {
    runs.emplace_back(fs::path(run.argv.at(0)).parent_path().filename().string(),
                      std::vector<std::string>(run.argv.begin() + 1, run.argv.end()));
  }
  return runs;
}

}  // namespace installtest
