/*
 * Tests GraphicInfoDetector, which keeps OpenGL facts per executable and display-device facts in a
 * shared set in the registry. It queries the OpenGL driver only when the executable's stamp is
 * more than seven days old, and it matches report cards to the OpenGL vendor to fill driver fields
 * and a second adapter. Through its Environment the fixture injects a clock, a counted,
 * mutex-guarded driver query, a fake sysfs root and a report delay, all over replaceable in-memory
 * hives. Detect decides whether to query, FetchOpenglInfo queries outright, ApplyDxdiagCards
 * matches cards, and Info returns the current values. The tests expect DuroviraZuraz.exe, in
 * either case, to make the report, setup.exe never to make it, and a detector's destruction to
 * wait for a running report or cancel a delayed one.
 */
#include "utils/graphic_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/sysinfo/graphics/fake_pci_tree.h"
#include "tests/support/fake_registry.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/graphic_info_cache.h"
#include "utils/graphic_info_vendor.h"
#include "utils/registry.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace fs = std::filesystem;
using platform::sysinfo::GlContextInfo;
using platform::sysinfo::GlVersion;

namespace {

// One day in milliseconds, 24 × 3,600,000 = 86,400,000, used to age stamps.
constexpr uint64_t kDayMs = 86'400'000;
// User-hive key holding the stamps, one qword per executable, named FetchOpenglInfo plus the
// executable name.
constexpr wchar_t kDurationKey[] = L"SOFTWARE\\Corvane\\Zerivivo\\Duration";

// Wall-clock milliseconds since the epoch, the same unit the stamps use.
uint64_t SystemNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The freshness stamp of an executable's OpenGL facts, as the registry keeps it.
void WriteStamp(const std::wstring& exe, uint64_t ms) {
  ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, kDurationKey, L"FetchOpenglInfo" + exe, ms));
}
// Reads a stamp back as the start time of the duration named after the executable.
uint64_t Stamp(const std::wstring& exe) { return utils::RegistryDuration(L"FetchOpenglInfo" + exe).StartTime(); }

struct VendorCase {
  const char* vendor;
  const char* renderer;
  const char* expected;
};

// The rows show several rules. Vendor matching is case-sensitive, so a lower-case vendor name
// falls through to UNKNOWN. A renderer string alone can decide, and a short upper-case token
// inside a longer word still matches. One row's check ignores case.
TEST(GraphicVendorTest, ClassifiesVendorAndRenderer) {
  const std::vector<VendorCase> cases = {
      {"NVIDIA Corporation", "anything", "NVIDIA"},
      {"ATI Technologies Inc.", "", "AMD"},
      {"AMD", "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0)", "AMD"},
      {"X.Org", "Radeon RX 580", "AMD"},
      {"SOME CORPORATION", "", "AMD"},  // exact-case "ATI" inside an upper-case word
      {"Intel", "Mesa Intel(R) UHD Graphics 630 (CFL GT2)", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"microsoft corporation", "", "Microsoft"},  // the only test that ignores case
      {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"nvidia", "", "UNKNOWN"},
      {"", "", "UNKNOWN"},
  };
  for (const VendorCase& c : cases) {
    EXPECT_EQ(GetGraphicVendor(c.vendor, c.renderer), c.expected) << c.vendor << " / " << c.renderer;
  }
}

// The default scripted answer: the version string yields OpenGL version 4.6.0, while core version
// {4, 5} gives major 4 and minor 5.
GlContextInfo NvidiaGl() {
  return GlContextInfo{"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "4.6.0 NVIDIA 551.23",
                       GlVersion{4, 5}};
}

GraphicCardInfo Card(const char* name, const char* maker, const char* version, const char* date) {
  return GraphicCardInfo{name, maker, version, date};
}

// A detector over in-memory hives, a fixed clock, a scripted OpenGL driver and a fake /sys tree.
class GraphicInfoTest : public testing::Test {
 protected:
  // Also called again by table tests, for fresh hives and a fresh /sys tree per case.
  void SetUp() override {
    // Fresh hives on every call, so a table row cannot see values written by the row before.
    registry_.ReplaceMachine();
    registry_.ReplaceUser();
    ClientPaths::Instance().Init(L"Zerivivo");
    // The sysfs root is named after the running test, so different tests never share a tree.
    sys_root_ = testsupport::MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    // Reports of earlier tests in this process share the temporary folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(ClientPaths::GetTempDir(0))) {
      if (entry.path().filename().string().ends_with("dxdiag.log")) fs::remove(entry.path());
    }
  }
  // The clock reads now_, and the query counts itself and then returns gl_ under gl_mutex_. The
  // delay applies before a fresh store process reports; it is one hour unless a test passes
  // another.
  GraphicInfoDetector::Environment Env(const std::wstring& exe, std::chrono::milliseconds delay = std::chrono::hours(1)) {
    return {exe, sys_root_, [this] { return now_.load(); },
            [this] {
              // queries_ is atomic because WaitersReturnOnceDetected calls the query path from
              // several threads.
              ++queries_;
              std::lock_guard lock(gl_mutex_);
              return gl_;
            },
            delay};
  }
  // Replaces the scripted answer under the mutex the query reads it with, since a live detector
  // may be querying at the same time.
  void SetGl(std::optional<GlContextInfo> gl) {
    std::lock_guard lock(gl_mutex_);
    gl_ = std::move(gl);
  }

  // An Intel boot adapter and an NVIDIA card, as the kernel shows them.
  void AddIntelAndNvidia() {
    // The device without an added module is later expected to report the kernel release as its
    // driver version.
    testsupport::SetKernelRelease(sys_root_, "6.1.0-18-amd64");
    testsupport::AddModule(sys_root_, "nvidia", "550.54.14", "1000");
    testsupport::AddPciDevice(sys_root_, {"0000:00:02.0", "0x030000", "0x8086", "0x3e92", "i915", true});
    testsupport::AddPciDevice(sys_root_, {"0000:01:00.0", "0x030000", "0x10de", "0x1c82", "nvidia", false});
  }

  // The file a detector's report lands in: the temp folder, the executable's prefix and
  // dxdiag.log, so setup.exe gives setup_dxdiag.log.
  static fs::path ReportPath(const std::wstring& exe) {
    return ClientPaths::GetTempDir(0) / utils::WideToUtf8(MakeDxdiagLogPrefix(exe) + L"dxdiag.log");
  }
  // The shared GraphicCardCount, read with an empty executable name and the shared flag set; empty
  // when never saved.
  static std::optional<uint64_t> CardCount() { return ReadGraphicInfoQword(L"", L"GraphicCardCount", true); }

  testsupport::FakeRegistry registry_;
  fs::path sys_root_;
  // The injected clock; a restarted stamp takes the system's time, which is never earlier.
  std::atomic<uint64_t> now_{SystemNowMs()};
  std::atomic<int> queries_{0};
  std::mutex gl_mutex_;
  // The driver's default answer; SetGl(std::nullopt) makes the query fail.
  std::optional<GlContextInfo> gl_ = NvidiaGl();
};

// Info alone reads only the cache, so these are the defaults before any detection; the card count
// defaults to one, not zero.
TEST_F(GraphicInfoTest, EmptyCacheGivesDefaults) {
  const GraphicInfo info = GraphicInfoDetector(Env(L"setup.exe")).Info();
  EXPECT_FALSE(info.detected);
  EXPECT_EQ(info.graphics_vendor, "UNKNOWN");
  EXPECT_EQ(info.opengl_version, "0.0.0");
  EXPECT_EQ(info.graphic_card_count, 1);
  EXPECT_EQ(info.opengl_major_version, 0);
  EXPECT_EQ(info.opengl_minor_version, 0);
  for (const std::string* text : {&info.opengl_vendor, &info.opengl_renderer, &info.opengl_driver_version,
                                  &info.opengl_driver_publish_date, &info.second_gc_vendor, &info.second_gc_renderer,
                                  &info.second_gc_driver_version, &info.second_gc_driver_publish_date}) {
    EXPECT_EQ(*text, "");
  }
}

struct StaleCase {
  const char* label;
  std::optional<uint64_t> age_ms;
  bool queries;
};

// A stamp older than 7 × 86,400,000 ms triggers a query, and exactly seven days is still fresh. A
// query restarts the stamp from the system clock, hence EXPECT_GE against now_. Even when nothing
// is fetched, Info reports detected.
TEST_F(GraphicInfoTest, QueriesTheDriverOnlyWhenTheStampIsAWeekOld) {
  const std::vector<StaleCase> cases = {
      {"no stamp", std::nullopt, true},
      {"6 days old", 6 * kDayMs, false},
      {"exactly 7 days old", 7 * kDayMs, false},
      {"8 days old", 8 * kDayMs, true},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();  // fresh hives
    if (c.age_ms) WriteStamp(L"setup.exe", now_ - *c.age_ms);
    // SetUp does not reset the counter, so it is cleared here for each row.
    queries_ = 0;
    GraphicInfoDetector detector(Env(L"setup.exe"));
    detector.Detect();

    EXPECT_EQ(queries_, c.queries ? 1 : 0);
    if (c.queries) {
      EXPECT_GE(Stamp(L"setup.exe"), now_);
    } else {
      // Only rows with a stamp skip the query, so age_ms holds a value here.
      EXPECT_EQ(Stamp(L"setup.exe"), now_ - *c.age_ms);
    }
    EXPECT_EQ(ReadGraphicInfoString(L"setup.exe", L"OpenglRenderer", false),
              c.queries ? "NVIDIA GeForce RTX 3060/PCIe/SSE2" : "");
    const GraphicInfo info = detector.Info();
    EXPECT_TRUE(info.detected);
    EXPECT_EQ(info.opengl_version, c.queries ? "4.6.0" : "0.0.0");
  }
}

// One detector saves and a new one reads back without calling Detect. The OpenGL set lives under
// the executable's name and the display-device set under a shared key, both in the machine hive,
// while the stamp is in the user hive.
TEST_F(GraphicInfoTest, CacheRoundTrip) {
  {
    GraphicInfoDetector first(Env(L"setup.exe"));
    first.Detect();
    first.ApplyDxdiagCards({Card(" Intel(R) UHD Graphics 630", " Intel Corporation", " 31.0.101", " 8/4/2022"),
                            Card(" NVIDIA GeForce RTX 3060", " NVIDIA", " 31.0.15.5123", " 3/2/2023 7:00:00 PM")});
  }
  // Exactly the values and types the installed client reads.
  const std::wstring opengl_key = L"SOFTWARE\\Corvane\\Zerivivo\\Env\\GraphicInfo\\setup.exe";
  const std::wstring dxdiag_key = L"SOFTWARE\\Corvane\\Zerivivo\\Env\\GraphicInfo\\dxdiag.exe";
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, opengl_key, L"OpenglVendor", L"-"), L"NVIDIA Corporation");
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, opengl_key, L"OpenglVersion", L"-"), L"4.6.0");
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, opengl_key, L"OpenglMajorVersion"), 4u);
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, opengl_key, L"OpenglMinorVersion"), 5u);
  EXPECT_EQ(utils::RegReadString(HKEY_LOCAL_MACHINE, dxdiag_key, L"SecondGCRenderer", L"-"),
            L" Intel(R) UHD Graphics 630");
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, dxdiag_key, L"GraphicCardCount"), 2u);
  EXPECT_GE(utils::RegReadQword(HKEY_CURRENT_USER, kDurationKey, L"FetchOpenglInfosetup.exe").value_or(0), now_);

  // A new detector reports detected false even over a full cache, because detected reflects a
  // Detect run on that object.
  const GraphicInfo loaded = GraphicInfoDetector(Env(L"setup.exe")).Info();
  EXPECT_FALSE(loaded.detected);
  EXPECT_EQ(loaded.opengl_vendor, "NVIDIA Corporation");
  EXPECT_EQ(loaded.opengl_renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
  EXPECT_EQ(loaded.opengl_version, "4.6.0");
  EXPECT_EQ(loaded.graphics_vendor, "NVIDIA");
  EXPECT_EQ(loaded.opengl_major_version, 4);
  EXPECT_EQ(loaded.opengl_minor_version, 5);
  // The driver fields come from the card that matched the OpenGL vendor, and the other card fills
  // the second-adapter fields.
  EXPECT_EQ(loaded.opengl_driver_version, " 31.0.15.5123");
  EXPECT_EQ(loaded.opengl_driver_publish_date, " 3/2/2023 7:00:00 PM");
  EXPECT_EQ(loaded.second_gc_vendor, " Intel Corporation");
  EXPECT_EQ(loaded.second_gc_renderer, " Intel(R) UHD Graphics 630");
  EXPECT_EQ(loaded.second_gc_driver_version, " 31.0.101");
  EXPECT_EQ(loaded.second_gc_driver_publish_date, " 8/4/2022");
  EXPECT_EQ(loaded.graphic_card_count, 2);

  // Another executable keeps its own OpenGL set and shares the display-device set.
  const GraphicInfo other = GraphicInfoDetector(Env(L"DuroviraZuraz.exe")).Info();
  EXPECT_EQ(other.opengl_renderer, "");
  EXPECT_EQ(other.second_gc_renderer, " Intel(R) UHD Graphics 630");
}

// A stored 0 or 1 loads as 1, while 2 and 3 load unchanged.
TEST_F(GraphicInfoTest, CachedCardCountOfAtLeastTwoIsKept) {
  const std::vector<std::pair<uint64_t, int32_t>> cases = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
  for (const auto& [stored, loaded] : cases) {
    WriteGraphicInfoQword(L"", L"GraphicCardCount", stored, true);
    EXPECT_EQ(GraphicInfoDetector(Env(L"setup.exe")).Info().graphic_card_count, loaded) << stored;
  }
}

// A failed query keeps the cached strings and derives graphics_vendor again from the cached
// vendor. It writes the set back, including a minor version of 0 that was never stored, and
// restarts the stamp, so the next query waits another week.
TEST_F(GraphicInfoTest, FailedQueryKeepsTheCacheAndStillRestartsTheStamp) {
  WriteGraphicInfoString(L"setup.exe", L"OpenglVendor", "Intel", false);
  WriteGraphicInfoString(L"setup.exe", L"OpenglVersion", "4.6.0", false);
  WriteGraphicInfoQword(L"setup.exe", L"OpenglMajorVersion", 4, false);
  SetGl(std::nullopt);
  GraphicInfoDetector detector(Env(L"setup.exe"));
  detector.Detect();
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(detector.Info().opengl_vendor, "Intel");
  EXPECT_EQ(detector.Info().graphics_vendor, "Intel");
  EXPECT_EQ(ReadGraphicInfoString(L"setup.exe", L"OpenglVendor", false), "Intel");
  EXPECT_EQ(ReadGraphicInfoQword(L"setup.exe", L"OpenglMinorVersion", false), 0u);  // saved as it stood
  EXPECT_GE(Stamp(L"setup.exe"), now_);
}

// Without a core version from the driver, the cached major and minor numbers are kept while the
// strings are replaced.
TEST_F(GraphicInfoTest, DriverWithoutCoreContextsKeepsTheVersionNumbers) {
  WriteGraphicInfoQword(L"setup.exe", L"OpenglMajorVersion", 3, false);
  WriteGraphicInfoQword(L"setup.exe", L"OpenglMinorVersion", 3, false);
  GlContextInfo gl = NvidiaGl();
  gl.core_version.reset();
  SetGl(gl);
  GraphicInfoDetector detector(Env(L"setup.exe"));
  detector.FetchOpenglInfo();
  EXPECT_EQ(detector.Info().opengl_major_version, 3);
  EXPECT_EQ(detector.Info().opengl_minor_version, 3);
  EXPECT_EQ(detector.Info().opengl_renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
}

struct MatchCase {
  const char* label;
  std::string gl_vendor;
  std::string gl_renderer;
  std::vector<GraphicCardInfo> cards;
  // Expected afterwards; nothing saved when count is empty.
  std::optional<uint64_t> saved_count;
  std::string driver_version;
  std::string second_renderer;
};

// Each card's name and manufacturer are classified against the OpenGL vendor. The first matching
// card gives the driver fields, and the first card that is not the match becomes the second
// adapter, even with three cards or none matching. Three cards save a count of 2, and an
// unclassifiable vendor or an empty list saves nothing.
TEST_F(GraphicInfoTest, MatchesTheOpenglCardAndTheSecondAdapter) {
  const GraphicCardInfo intel = Card(" Intel(R) UHD Graphics 630", " Intel Corporation", " 31.0.101", " 8/4/2022");
  // Matched through its manufacturer: the card name does not say NVIDIA.
  const GraphicCardInfo nvidia = Card(" GeForce RTX 3060", " NVIDIA", " 31.0.15", " 3/2/2023");
  const GraphicCardInfo amd = Card(" AMD Radeon RX 6800", " Advanced Micro Devices, Inc.", " 23.5", " 1/1/2023");
  const std::vector<MatchCase> cases = {
      {"OpenGL card second", "NVIDIA Corporation", "", {intel, nvidia}, 2, " 31.0.15", " Intel(R) UHD Graphics 630"},
      {"OpenGL card first", "Intel", "", {intel, nvidia}, 2, " 31.0.101", " GeForce RTX 3060"},
      {"three cards", "ATI Technologies Inc.", "AMD Radeon", {intel, nvidia, amd}, 2, " 23.5",
       " Intel(R) UHD Graphics 630"},
      {"no card of that vendor", "Qualcomm", "", {intel, nvidia}, 2, "", " Intel(R) UHD Graphics 630"},
      {"one card", "NVIDIA Corporation", "", {nvidia}, 1, " 31.0.15", ""},
      {"vendor of none of the five", "Mesa/X.org", "llvmpipe", {intel, nvidia}, std::nullopt, "", ""},
      {"no cards", "NVIDIA Corporation", "", {}, std::nullopt, "", ""},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    // Without a core version, only the vendor and renderer strings take part in matching.
    SetGl(GlContextInfo{c.gl_vendor, c.gl_renderer, "4.6", std::nullopt});
    GraphicInfoDetector detector(Env(L"setup.exe"));
    detector.FetchOpenglInfo();
    detector.ApplyDxdiagCards(c.cards);

    const GraphicInfo info = detector.Info();
    // Info and the shared cache must agree, so what ApplyDxdiagCards applies is also what it
    // writes.
    EXPECT_EQ(CardCount(), c.saved_count);
    EXPECT_EQ(info.graphic_card_count, c.saved_count.value_or(1));
    EXPECT_EQ(info.opengl_driver_version, c.driver_version);
    EXPECT_EQ(info.second_gc_renderer, c.second_renderer);
    EXPECT_EQ(ReadGraphicInfoString(L"", L"OpenglDriverVersion", true), c.driver_version);
    EXPECT_EQ(ReadGraphicInfoString(L"", L"SecondGCRenderer", true), c.second_renderer);
  }
}

// A second batch after a match is ignored, so the count and driver version stay from the first
// batch.
TEST_F(GraphicInfoTest, OnlyTheFirstMatchCounts) {
  GraphicInfoDetector detector(Env(L"setup.exe"));
  detector.FetchOpenglInfo();
  detector.ApplyDxdiagCards({Card(" NVIDIA GeForce RTX 3060", " NVIDIA", " 1", " d1")});
  detector.ApplyDxdiagCards({Card(" Intel", " Intel", " 2", " d2"), Card(" NVIDIA", " NVIDIA", " 3", " d3")});
  EXPECT_EQ(detector.Info().opengl_driver_version, " 1");
  EXPECT_EQ(detector.Info().graphic_card_count, 1);
  EXPECT_EQ(CardCount(), 1u);
}

// The store process makes the display-device report itself on the stale path, from sysfs.
TEST_F(GraphicInfoTest, StoreProcessReportsDisplayDevicesWhenStale) {
  // No stamp is written, so Detect takes the stale path, and the lower-case executable name still
  // counts as the store process.
  AddIntelAndNvidia();
  {
    GraphicInfoDetector detector(Env(L"durovirazuraz.exe"));
    detector.Detect();
  }  // waits for the report
  EXPECT_TRUE(fs::exists(ReportPath(L"durovirazuraz.exe")));
  EXPECT_EQ(CardCount(), 2u);
  // A setup.exe detector sees the shared set the store process wrote, including the matched card's
  // module version.
  const GraphicInfo info = GraphicInfoDetector(Env(L"setup.exe")).Info();
  EXPECT_EQ(info.opengl_driver_version, " 550.54.14");
  EXPECT_EQ(info.opengl_driver_publish_date, " Unknown");
  EXPECT_EQ(info.second_gc_vendor, " Intel Corporation");
  EXPECT_EQ(info.second_gc_renderer, " Device 3e92");  // no pci.ids in this tree
  EXPECT_EQ(info.second_gc_driver_version, " 6.1.0-18-amd64");
  EXPECT_EQ(info.graphic_card_count, 2);
}

// With a zero delay, the first Detect queries and restarts the stamp. The second finds it fresh
// and, unlike the store process, starts no delayed report.
TEST_F(GraphicInfoTest, OtherProcessesNeverMakeTheReport) {
  AddIntelAndNvidia();
  WriteStamp(L"setup.exe", now_ - 8 * kDayMs);
  {
    GraphicInfoDetector detector(Env(L"setup.exe", std::chrono::milliseconds(0)));
    detector.Detect();  // stale
    detector.Detect();  // fresh, with a renderer and no card count
  }
  EXPECT_EQ(queries_, 1);
  EXPECT_FALSE(fs::exists(ReportPath(L"setup.exe")));
  EXPECT_FALSE(CardCount().has_value());
}

// Within the week, the store process fetches the second adapter after a delay, and only while the
// shared cache does not know it yet.
TEST_F(GraphicInfoTest, StoreProcessFetchesTheSecondAdapterLaterWhenFresh) {
  const std::wstring store = L"DuroviraZuraz.exe";
  struct FreshCase {
    const char* label;
    std::string cached_renderer;
    std::optional<uint64_t> cached_count;
    std::string cached_second;
    bool reports;
  };
  // A row reports only with a cached renderer and a shared set that knows neither a card count nor
  // a second adapter.
  const std::vector<FreshCase> cases = {
      {"nothing known yet", "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, "", true},
      {"count known", "NVIDIA GeForce RTX 3060/PCIe/SSE2", 1, "", false},
      {"second adapter known", "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, " Intel", false},
      {"no renderer", "", std::nullopt, "", false},
  };
  for (const FreshCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    AddIntelAndNvidia();
    // A one-day-old stamp keeps Detect from querying the driver.
    WriteStamp(store, now_ - kDayMs);
    WriteGraphicInfoString(store, L"OpenglVendor", "NVIDIA Corporation", false);
    WriteGraphicInfoString(store, L"OpenglRenderer", c.cached_renderer, false);
    if (c.cached_count) WriteGraphicInfoQword(store, L"GraphicCardCount", *c.cached_count, true);
    if (!c.cached_second.empty()) WriteGraphicInfoString(store, L"SecondGCRenderer", c.cached_second, true);
    {
      // A zero delay lets the delayed report finish before destruction at the brace cancels
      // anything.
      GraphicInfoDetector detector(Env(store, std::chrono::milliseconds(0)));
      detector.Detect();
      EXPECT_EQ(queries_, 0);
    }
    EXPECT_EQ(fs::exists(ReportPath(store)), c.reports);
    if (c.reports) {
      EXPECT_EQ(CardCount(), 2u);
      // The match uses the cached OpenGL vendor and yields the module version of the matching
      // card.
      EXPECT_EQ(ReadGraphicInfoString(store, L"OpenglDriverVersion", true), " 550.54.14");
    }
  }
}

TEST_F(GraphicInfoTest, DestructionCancelsTheWaitingReport) {
  AddIntelAndNvidia();
  const std::wstring store = L"DuroviraZuraz.exe";
  // A stamp of now is fresh and the 24-hour delay keeps the report waiting, so destruction must
  // end the wait before anything is written.
  WriteStamp(store, now_);
  WriteGraphicInfoString(store, L"OpenglRenderer", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false);
  {
    GraphicInfoDetector detector(Env(store, std::chrono::hours(24)));
    detector.Detect();
  }  // must not wait out the delay
  EXPECT_FALSE(fs::exists(ReportPath(store)));
  EXPECT_FALSE(CardCount().has_value());
}

// Report devices that arrive before the OpenGL vendor is known wait for it; whichever side
// finishes first, they are matched once.
TEST_F(GraphicInfoTest, ReportBeforeTheOpenglVendorIsMatchedWhenItArrives) {
  AddIntelAndNvidia();
  // The first query fails, so the report's cards arrive with no OpenGL vendor to match them.
  SetGl(std::nullopt);
  {
    GraphicInfoDetector detector(Env(L"DuroviraZuraz.exe"));
    detector.Detect();  // the driver gives nothing; the report starts at once
    SetGl(NvidiaGl());
    detector.FetchOpenglInfo();
  }
  // The saved count and driver fields show the held cards were matched after the second query
  // supplied the vendor.
  EXPECT_EQ(CardCount(), 2u);
  EXPECT_EQ(ReadGraphicInfoString(L"", L"OpenglDriverVersion", true), " 550.54.14");
  EXPECT_EQ(ReadGraphicInfoString(L"", L"SecondGCVendor", true), " Intel Corporation");
}

TEST_F(GraphicInfoTest, WaitersReturnOnceDetected) {
  GraphicInfoDetector detector(Env(L"setup.exe"));
  std::vector<std::thread> waiters;
  // Four threads call DetectAndWait on one detector, and each must return once detection is done.
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { detector.DetectAndWait(); });
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_TRUE(detector.Info().detected);
  // The test tolerates more than one query when threads overlap.
  EXPECT_GE(queries_, 1);
  EXPECT_EQ(detector.Info().graphics_vendor, "NVIDIA");
}

}  // namespace
