#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sanitizer/lsan_interface.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/named_objects.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadFile;

namespace {

constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";

struct Demo {
  int status = -1;
  std::string output;
  fs::path root;      // ZERIVIVO_ROOT of the run
  fs::path services;  // the services' state folder
};

// The value after `prefix` on the line of the output that starts with it.
std::string LineValue(const std::string& output, const std::string& prefix) {
  const size_t at = output.find("\n" + prefix);
  if (at == std::string::npos) return {};
  const size_t start = at + 1 + prefix.size();
  return output.substr(start, output.find('\n', start) - start);
}

// Runs scripts/demo on this build with its temporary folders in the test's sandbox.
Demo RunDemo(const std::vector<std::string>& extra) {
  const fs::path dir = testsupport::MakeTestDir("demo");
  fs::create_directories(dir / "tmp");
  std::vector<std::string> args = {ZV_SOURCE_DIR "/scripts/demo", ZV_BUILD_DIR};
  args.insert(args.end(), extra.begin(), extra.end());
  // The installer draws text through fontconfig once it shows its window: under LeakSanitizer it
  // gets the same suppressions as this program.
  const fs::path leak_suppressions = dir / "leak-suppressions.txt";
  testsupport::WriteFile(leak_suppressions, __lsan_default_suppressions());
  platform::process::StartOptions options;
  options.environment = {{"TMPDIR", (dir / "tmp").string()},
                         {"LSAN_OPTIONS", "suppressions=" + leak_suppressions.string()}};
  const fs::path output = dir / "demo.out";
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  options.stdout_fd = fd;
  options.stderr_fd = fd;
  const platform::process::StartResult started = platform::process::Start("bash", args, options);
  ::close(fd);
  EXPECT_EQ(started.error, 0);
  Demo demo;
  demo.status = started.child.valid() ? started.child.Wait() : -1;
  demo.output = ReadFile(output);
  demo.root = LineValue(demo.output, "ZERIVIVO_ROOT=");
  const std::string services = LineValue(demo.output, "services: ");
  demo.services = services.substr(0, services.find(' '));
  return demo;
}

// zvreg's answer for one value beneath `root`; empty when it has none.
std::string RegistryValue(const fs::path& root, const std::string& hive, const std::string& key,
                          const std::string& name) {
  const fs::path output = root.parent_path() / "zvreg.out";
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::process::StartOptions options;
  options.environment = {{"ZERIVIVO_ROOT", root.string()}};
  options.stdout_fd = fd;
  const platform::process::StartResult started =
      platform::process::Start(ZV_BUILD_DIR "/tools/zvreg/zvreg", {"get", hive, key, name}, options);
  ::close(fd);
  const int status = started.child.valid() ? started.child.Wait() : -1;
  std::string value = ReadFile(output);
  if (status != 0) return {};
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::vector<json> JsonLines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// The events that the reporting service received with this code.
std::vector<json> Events(const Demo& demo, const std::string& code) {
  std::vector<json> events;
  for (const json& event : JsonLines(demo.services / "events.jsonl")) {
    if (event.value("event_code", "") == code) events.push_back(event);
  }
  return events;
}

// Store starts that bring its window up.
int WindowActiveStarts(const fs::path& root) {
  int count = 0;
  for (const json& start : JsonLines(root / "var/log/zvdemo/starts.jsonl")) {
    if (start.at("program") != "DuroviraZuraz.exe") continue;
    for (const json& arg : start.at("args")) {
      count += arg.get<std::string>().starts_with("zerivivo://client/windowActive?") ? 1 : 0;
    }
  }
  return count;
}

int ArchiveRequests(const Demo& demo) {
  int count = 0;
  for (const json& request : JsonLines(demo.services / "requests.jsonl")) {
    count += request.value("path", "").ends_with(".7z") ? 1 : 0;
  }
  return count;
}

std::string InstallLog(const Demo& demo) { return ReadFile(LineValue(demo.output, "log: ")); }

// The cards the demo saved, by name ("card <name>[ (what it shows)]: <path>" lines).
std::map<std::string, fs::path> Cards(const Demo& demo) {
  std::map<std::string, fs::path> cards;
  std::istringstream lines(demo.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("card ")) continue;
    const std::string name = line.substr(5, line.find_first_of(" :", 5) - 5);
    cards[name] = line.substr(line.rfind(' ') + 1);
  }
  return cards;
}

// Each card is a PNG of its own name, and no two are the same picture.
void ExpectDistinctCards(const std::map<std::string, fs::path>& cards) {
  std::map<std::string, std::string> seen;  // bytes -> card
  for (const auto& [name, png] : cards) {
    SCOPED_TRACE(name);
    EXPECT_EQ(png.filename(), name + ".png");
    const std::string bytes = ReadFile(png);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << png;
    const auto [same, added] = seen.emplace(bytes, name);
    EXPECT_TRUE(added) << png << " is the same picture as the card " << same->second;
  }
}

// The app states the demo's store reported, in its order.
std::vector<json> StoreStates(const fs::path& root) { return JsonLines(root / "var/log/zvdemo/app_states.jsonl"); }

// The silent demo: an install that records itself and starts the store, and a second run on the
// same install that only starts the store again.
TEST(DemoInstall, InstallsAndASecondRunOnlyStartsTheStore) {
  const Demo first = RunDemo({"--mode=2"});
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_FALSE(first.root.empty()) << first.output;

  const std::string install = RegistryValue(first.root, "HKLM", kClientKey, "InstallPath");
  const std::string version = RegistryValue(first.root, "HKLM", kClientKey, "Version");
  ASSERT_FALSE(version.empty()) << first.output;
  EXPECT_TRUE(fs::is_regular_file(fs::path(install) / "Application" / version / "DuroviraZuraz.exe")) << install;
  EXPECT_FALSE(RegistryValue(first.root, "HKLM", kClientKey, "ClientType").empty());
  EXPECT_EQ(RegistryValue(first.root, "HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerivivo",
                          "UninstallString"),
            install + "/Application/Uninstall.exe");
  EXPECT_EQ(RegistryValue(first.root, "HKCR", "Zerivivo", "URL Protocol"),
            install + "/Application/DirizavuRerivare.exe");
  EXPECT_EQ(RegistryValue(first.root, "HKCR", "Zerivivo", ""), "Zerivivo class");
  EXPECT_EQ(WindowActiveStarts(first.root), 1);
  for (const char* code : {"common_action", "env_status", "cgi_monitor"}) {
    EXPECT_FALSE(Events(first, code).empty()) << code;
  }
  EXPECT_GT(ArchiveRequests(first), 0);
  EXPECT_EQ(InstallLog(first).find("json parse fail"), std::string::npos);
  EXPECT_EQ(testsupport::NamedObjects(first.root), std::set<std::string>{}) << "named objects left behind";

  const Demo second = RunDemo({"--mode=2", "--root", first.root.string()});
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(ArchiveRequests(second), 0);
  EXPECT_EQ(WindowActiveStarts(first.root), 2);
  EXPECT_EQ(InstallLog(second).find("json parse fail"), std::string::npos);
  EXPECT_EQ(testsupport::NamedObjects(first.root), std::set<std::string>{}) << "named objects left behind";
}

// The window demo under Xvfb: the consent and "立即安装" clicked with X events, a PNG of the start
// card and of the installing card with its progress (the completion closes the window at once:
// there is no completion card to save); the install completes and starts the store.
TEST(DemoInstall, TheWindowIsClickedThroughUnderXvfb) {
  const Demo demo = RunDemo({"--window"});
  ASSERT_EQ(demo.status, 0) << demo.output;
  const std::map<std::string, fs::path> cards = Cards(demo);
  EXPECT_EQ(cards.size(), 2u) << demo.output;
  EXPECT_TRUE(cards.contains("start") && cards.contains("installing")) << demo.output;
  ExpectDistinctCards(cards);
  EXPECT_FALSE(RegistryValue(demo.root, "HKLM", kClientKey, "Version").empty()) << demo.output;
  EXPECT_EQ(WindowActiveStarts(demo.root), 1);
  for (const char* code : {"dt_imp", "dt_clck"}) EXPECT_FALSE(Events(demo, code).empty()) << code;
  EXPECT_EQ(testsupport::NamedObjects(demo.root), std::set<std::string>{}) << "named objects left behind";
}

// The app pull-up under Xvfb, in the install window and in the SDK-mode window: after the
// client's install the window starts the demo's store for the app, whose report of the app's
// download (held at its half for the picture) and install over the bus completes the window.
TEST(DemoInstall, TheAppPullUpRunsToItsEndInEitherWindow) {
  struct Variant {
    std::string option;
    std::vector<std::string> commands;  // the store's commands, in start order
  };
  const Variant variants[] = {
      {"--pullup", {"zerivivo://app/installAndNoticeDownloader?", "zerivivo://app/callAppAutoAdaptiveEnv?"}},
      {"--sdk", {"zerivivo://app/callAppAutoAdaptiveEnv?"}},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.option);
    const Demo demo = RunDemo({"--window", variant.option});
    ASSERT_EQ(demo.status, 0) << demo.output;
    const std::map<std::string, fs::path> cards = Cards(demo);
    EXPECT_EQ(cards.size(), 3u) << demo.output;
    for (const char* card : {"start", "installing", "pullup"}) EXPECT_TRUE(cards.contains(card)) << card;
    ExpectDistinctCards(cards);
    EXPECT_FALSE(RegistryValue(demo.root, "HKLM", kClientKey, "Version").empty()) << demo.output;

    std::vector<std::string> commands;
    for (const json& start : JsonLines(demo.root / "var/log/zvdemo/starts.jsonl")) {
      if (start.at("program") != "DuroviraZuraz.exe") continue;
      const std::vector<std::string> args = start.at("args");
      const auto command = std::find(args.begin(), args.end(), "--pseudo-protocol");
      ASSERT_NE(command, args.end());
      ASSERT_NE(command + 1, args.end());
      EXPECT_NE((command + 1)->find("pkgname=com.pavoli.demo&"), std::string::npos) << *(command + 1);
      commands.push_back((command + 1)->substr(0, (command + 1)->find('?') + 1));
    }
    EXPECT_EQ(commands, variant.commands);
    // The first store's report reached the window to its end; a later one (the install window's
    // completion starts the store once more) reports to an installer on its way out.
    const std::vector<json> states = StoreStates(demo.root);
    ASSERT_GE(states.size(), 9u) << demo.output;
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(states[i].at("delivered"), true) << states[i].dump();
    EXPECT_EQ(states[8].at("state"), "app_install_complete");
  }
}

// A setup program that fails with 5 ends the install with 3, reported with its code.
TEST(DemoInstall, FailingSetupEndsWithThree) {
  const Demo demo = RunDemo({"--mode=2", "--setup-exit", "5"});
  EXPECT_EQ(demo.status, 3) << demo.output;
  const std::vector<json> errors = Events(demo, "dt_error");
  ASSERT_FALSE(errors.empty()) << demo.output;
  EXPECT_EQ(errors.back().at("params").value("detail_code_0", ""), "5");
  EXPECT_EQ(WindowActiveStarts(demo.root), 0);
}

}  // namespace
