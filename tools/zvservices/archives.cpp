/*
 * Builds the three component archives that the client-update answer lists. Each archive is staged
 * in a fresh folder, then packed with the external 7z tool, and its size and MD5 are recorded.
 * Each plan names the component, its type and version, the extra copies of the zvdemo program, the
 * manifest's "copies" entries, and whether an icon or a generated disk image is added. The
 * manifest that each archive carries repeats the plan and the setup exit code from ArchiveOptions.
 * Staging folders are removed once packing is done.
 */
#include "tools/zvservices/archives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "platform/process/spawn.h"
#include "tools/zvservices/pictures.h"
#include "utils/md5.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zvservices {

// Also the product's version, which names its "Application/<version>" target folder.
const char kClientVersion[] = "5.2.0.1";

namespace {

constexpr uint64_t kMib = 1024 * 1024;

// One manifest "copies" entry.
struct Copy {
  std::string file;  // path in the archive
  std::string to;    // folder relative to the install path
};

struct ComponentPlan {
  std::string name;
  int type;
  std::string version;
  // Each name is another copy of the zvdemo program, added at the archive root.
  std::vector<std::string> program_copies;  // beside Setup.exe and zvdemo
  std::vector<Copy> copies;
  bool icon = false;
  bool payload = false;
};

// Truncates any existing file and throws when the bytes cannot all be flushed.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Mode 755, so that the copies can be run after extraction.
void CopyProgram(const fs::path& program, const fs::path& target) {
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// An Android-subsystem image of `mib` MiB: alternating MiB blocks of random bytes, which do not
// compress, and of repeated text, which compresses well, like a real system image.
void WritePayload(const fs::path& path, uint64_t mib) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A fixed seed, so each run writes the same image.
  std::mt19937_64 random(0x5a17);
  std::string block(kMib, '\0');
  const std::string text = "ro.product.model=zerivivo ro.build.version=11 persist.sys.locale=zh-CN\n";
  // Even blocks are random and odd blocks are text, so 3 MiB gives random, text, random.
  for (uint64_t i = 0; i < mib; ++i) {
    if (i % 2 == 0) {
      for (size_t at = 0; at < block.size(); at += 8) {
        const uint64_t word = random();
        std::memcpy(block.data() + at, &word, 8);
      }
    } else {
      for (size_t at = 0; at < block.size(); ++at) block[at] = text[at % text.size()];
    }
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Runs the 7z tool (found in PATH) in `folder` and waits for it; throws when it fails.
void Run7z(const fs::path& folder, const std::vector<std::string>& args) {
  // The tool's standard output goes to /dev/null; the parent's descriptor is closed once the child
  // has started.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions start;
  start.working_dir = folder;
  start.stdout_fd = null_fd;
  const platform::process::StartResult started = platform::process::Start("7z", args, start);
  if (null_fd >= 0) ::close(null_fd);
  if (started.error != 0) {
    throw std::runtime_error("cannot start the 7z tool: " + std::string(std::strerror(started.error)));
  }
  if (const int status = started.child.Wait(); status != 0) {
    throw std::runtime_error("the 7z tool failed with status " + std::to_string(status));
  }
}

// Stages Setup.exe, zvdemo, the extra copies, the optional icon and image, and the manifest. It
// then packs exactly the listed top-level entries and returns the archive's name, type, version,
// absolute path, size and MD5.
ComponentArchive Pack(const fs::path& folder, const ComponentPlan& plan, const ArchiveOptions& options) {
  const fs::path staging = folder / "staging" / plan.name;
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::vector<std::string> entries = {"Setup.exe", "zvdemo", "zvdemo-manifest.json"};
  CopyProgram(options.zvdemo, staging / "Setup.exe");
  CopyProgram(options.zvdemo, staging / "zvdemo");
  for (const std::string& name : plan.program_copies) {
    CopyProgram(options.zvdemo, staging / name);
    entries.push_back(name);
  }
  if (plan.icon || plan.payload) {
    // The top-level folder to pack: "resources" for the icon, otherwise "image" for the payload.
    const std::string top = plan.icon ? "resources" : "image";
    entries.push_back(top);
  }
  if (plan.icon) {
    WriteBytes(staging / "resources/icon/apk.ico", IconFromPng(GradientPng(48, 48, 0x2e7d32, 0xa5d6a7), 48, 48));
  }
  if (plan.payload) WritePayload(staging / "image/system.img", options.payload_mib);

  json copies = json::array();
  for (const Copy& copy : plan.copies) copies.push_back({{"file", copy.file}, {"to", copy.to}});
  const json manifest = {{"component", plan.name}, {"type", plan.type},
                         {"version", plan.version}, {"exit_code", options.setup_exit},
                         {"copies", copies}};
  WriteBytes(staging / "zvdemo-manifest.json", manifest.dump(2) + "\n");

  // The path is made absolute because 7z runs with the staging folder as its working directory.
  ComponentArchive archive{plan.name, plan.type, plan.version, fs::absolute(folder / (plan.name + ".7z")), 0, ""};
  fs::remove(archive.path);  // 7z would add to an archive that is there
  // Fastest compression, no progress display, yes to every question. The "--" stops entry names
  // from being read as switches.
  std::vector<std::string> args = {"a", "-t7z", "-mx=1", "-bd", "-y", archive.path.string(), "--"};
  args.insert(args.end(), entries.begin(), entries.end());
  Run7z(staging, args);
  archive.size = fs::file_size(archive.path);
  archive.md5 = utils::GetFileMd5(archive.path);
  // GetFileMd5 is expected to give 32 hexadecimal digits; anything else is taken as a failed read.
  if (archive.md5.size() != 32) throw std::runtime_error("cannot read " + archive.path.string());
  fs::remove_all(staging);
  return archive;
}

}  // namespace

// Fails before packing anything when the zvdemo program is not a regular file.
std::vector<ComponentArchive> BuildArchives(const fs::path& folder, const ArchiveOptions& options) {
  if (!fs::is_regular_file(options.zvdemo)) {
    throw std::runtime_error("the program to copy is not a file: " + options.zvdemo.string());
  }
  fs::create_directories(folder);
  const std::string version = kClientVersion;
  const std::vector<ComponentPlan> plans = {
      {"zerivivo", 1, version,
       {"DuroviraZuraz.exe", "Zerivivo.exe", "DirizavuRerivare.exe", "Uninstall.exe"},
       {{"DuroviraZuraz.exe", "Application/" + version},
        {"Zerivivo.exe", "Application/" + version},
        {"DirizavuRerivare.exe", "Application"},
        {"Uninstall.exe", "Application"}},
       true, false},
      {"vmengine", 2, "2.1.0.3", {}, {}, false, false},
      {"android", 3, "11.0.4.2", {}, {}, false, options.payload_mib > 0},
  };
  std::vector<ComponentArchive> archives;
  for (const ComponentPlan& plan : plans) archives.push_back(Pack(folder, plan, options));
  // Removes the parent staging folder too, after each component's own folder has gone.
  fs::remove_all(folder / "staging");
  return archives;
}

}  // namespace zvservices
