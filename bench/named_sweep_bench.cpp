// The first named-object call of a desktop user's process (which sweeps the root's stale objects
// first), with and without files planted under the root's prefix in /dev/shm by another user.
// Run as root: each sample is a fresh process, a copy of this program started as the desktop user
// (SUDO_UID, else "nobody"), that times one Region::Create; the planted files belong to a uid that
// no user has. Prints the median and the slowest sample of each.
//
//   zv_named_sweep_bench [PLANTED [RUNS]]     (defaults: 30000 files, 21 runs)
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/named/names.h"
#include "platform/named/region.h"
#include "platform/process/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

int PositiveArgument(int argc, char** argv, int index, int fallback) {
  if (argc <= index) return fallback;
  const int value = std::atoi(argv[index]);
  if (value <= 0) Fail(fmt::format("not a positive count: {}", argv[index]));
  return value;
}

// In the timed process: the first named-object call, in microseconds on standard output.
int TimeFirstCall() {
  const auto before = Clock::now();
  platform::named::Opened<platform::named::Region> region =
      platform::named::Region::Create("Global\\bench-first-call", 16);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
  if (!region) Fail(region.error.message);
  fmt::print("{:.0f}\n", us);
  return 0;
}

uid_t UnusedUid() {
  uid_t uid = 3'999'999'000u;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// Starts `program` as the desktop user and reads the microseconds it reports.
double OneSample(const fs::path& program, const fs::path& root) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe2");
  platform::process::StartOptions options;
  options.as_desktop_user = true;
  options.stdout_fd = out[1];
  options.environment.emplace_back("ZERIVIVO_ROOT", root.string());
  platform::process::StartResult started =
      platform::process::Start(program.string(), {"--first-call"}, options);
  close(out[1]);
  if (!started.child.valid()) {
    close(out[0]);
    Fail(fmt::format("cannot start {}: errno {}", program.string(), started.error));
  }
  std::string text;
  char chunk[64];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  if (started.child.Wait() != 0 || text.empty()) Fail("the timed process failed");
  return std::stod(text);
}

struct Figures {
  double median_ms = 0;
  double max_ms = 0;
};

Figures Measure(const fs::path& program, const fs::path& root, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) samples.push_back(OneSample(program, root) / 1000.0);
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.back()};
}

// Files that look like Global objects of `root`, owned by `uid` and open to all.
std::vector<fs::path> Plant(const fs::path& root, int count, uid_t uid) {
  const std::string prefix = platform::named::ObjectFilePrefix(root);
  std::vector<fs::path> planted;
  for (int i = 0; i < count; ++i) {
    planted.push_back(fs::path(platform::named::detail::kShmDir) / fmt::format("{}G.planted-{}", prefix, i));
    const int fd = open(planted.back().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) Fail(fmt::format("cannot plant {}", planted.back().string()));
    const bool given = fchmod(fd, 0666) == 0 && fchown(fd, uid, uid) == 0;
    close(fd);
    if (!given) Fail(fmt::format("cannot give {} to uid {}", planted.back().string(), uid));
  }
  return planted;
}

int Parent(int planted_count, int runs) {
  if (geteuid() != 0) Fail("run as root: the planted files must belong to another user");
  if (getenv("SUDO_UID") == nullptr) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) Fail("no SUDO_UID and no user nobody");
    setenv("SUDO_UID", std::to_string(nobody->pw_uid).c_str(), 1);
  }
  // A copy of this program that the desktop user may run, and a root of its own.
  std::string dir_template = (fs::temp_directory_path() / "zv_named_sweep_bench.XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) Fail("mkdtemp");
  const fs::path dir = dir_template;
  fs::permissions(dir, fs::perms(0755));
  const fs::path program = dir / "zv_named_sweep_bench";
  fs::copy_file("/proc/self/exe", program);
  fs::permissions(program, fs::perms(0755));
  const fs::path root = dir / "root";

  const Figures without = Measure(program, root, runs);
  const std::vector<fs::path> planted = Plant(root, planted_count, UnusedUid());
  const Figures with = Measure(program, root, runs);
  size_t left = 0;
  for (const fs::path& path : planted) {
    if (unlink(path.c_str()) == 0) ++left;
  }
  fs::remove_all(dir);

  fmt::print("first named-object call of a desktop user's process (uid {}), {} runs each\n",
             getenv("SUDO_UID"), runs);
  fmt::print("{:<40}{:>12}{:>12}\n", "", "median", "slowest");
  fmt::print("{:<40}{:>9.2f} ms{:>9.2f} ms\n", "nothing planted", without.median_ms, without.max_ms);
  fmt::print("{:<40}{:>9.2f} ms{:>9.2f} ms\n",
             fmt::format("{} files planted by another user", planted_count), with.median_ms,
             with.max_ms);
  fmt::print("planted files still there at the end: {} of {}\n", left, planted.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--first-call") return TimeFirstCall();
    return Parent(PositiveArgument(argc, argv, 1, 30'000), PositiveArgument(argc, argv, 2, 21));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zv_named_sweep_bench: %s\n", e.what());
    return 1;
  }
}
