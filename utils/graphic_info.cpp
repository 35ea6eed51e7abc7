/*
 * Keeps one GraphicInfo record filled from two registry caches and two live sources. The
 * constructor loads both caches; Detect uses a weekly stamp to decide whether to query the OpenGL
 * driver, and may start one worker thread that reads the display-device report. The query and the
 * report can finish in either order; whichever finds the other's data runs ApplyDxdiagCards, which
 * matches cards once per detector and saves the shared set. data_mutex_ guards the record, and
 * pending_mutex_ is taken before data_mutex_ when both are held.
 */
#include "utils/graphic_info.h"

#include "utils/graphic_info_cache.h"
#include "utils/graphic_info_vendor.h"
#include "utils/processes.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace {

// 7 × 24 × 3,600 × 1,000 = 604,800,000 ms, one week.
constexpr uint64_t kWeekMs = 604'800'000;
// Passed as the cache functions' dxdiag flag: false selects this executable's own key, true the
// key every executable shares.
constexpr bool kOpenglSet = false;
constexpr bool kDxdiagSet = true;

uint64_t SystemNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Keeps the low 32 bits read as signed: 0x1'0000'0003 gives 3, 0xFFFF'FFFF gives -1.
int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Sign-extends, so -1 is stored as all ones and Low32 turns it back into -1.
uint64_t AsQword(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// The EGL display belongs to the whole process: one driver query at a time, across detectors.
std::mutex& FetchMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

GraphicInfoDetector::Environment GraphicInfoDetector::SystemEnvironment() {
  return Environment{utils::GetExeFileName(), "/", SystemNowMs, platform::sysinfo::QueryGlContextInfo,
                     std::chrono::seconds(60)};
}

GraphicInfoDetector& GraphicInfoDetector::GetInstance() {
  static GraphicInfoDetector instance(SystemEnvironment());
  return instance;
}

GraphicInfoDetector::GraphicInfoDetector(Environment environment) : env_(std::move(environment)) { LoadCaches(); }

GraphicInfoDetector::~GraphicInfoDetector() {
  {
    std::lock_guard lock(data_mutex_);
    // Set under the lock, so the worker's wait predicate cannot read the old value and then sleep
    // through the notification.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (dxdiag_worker_.joinable()) dxdiag_worker_.join();
}

void GraphicInfoDetector::LoadCaches() {
  const std::wstring& exe = env_.exe_name;
  {
    std::lock_guard lock(data_mutex_);
    data_.opengl_vendor = ReadGraphicInfoString(exe, L"OpenglVendor", kOpenglSet);
    data_.opengl_renderer = ReadGraphicInfoString(exe, L"OpenglRenderer", kOpenglSet);
    // Until a version is known it reads "0.0.0".
    if (std::string version = ReadGraphicInfoString(exe, L"OpenglVersion", kOpenglSet); !version.empty()) {
      data_.opengl_version = std::move(version);
    }
    data_.opengl_major_version = Low32(ReadGraphicInfoQword(exe, L"OpenglMajorVersion", kOpenglSet).value_or(0));
    data_.opengl_minor_version = Low32(ReadGraphicInfoQword(exe, L"OpenglMinorVersion", kOpenglSet).value_or(0));
    data_.graphics_vendor = GetGraphicVendor(data_.opengl_vendor, data_.opengl_renderer);
  }
  std::lock_guard lock(data_mutex_);
  data_.opengl_driver_version = ReadGraphicInfoString(exe, L"OpenglDriverVersion", kDxdiagSet);
  data_.opengl_driver_publish_date = ReadGraphicInfoString(exe, L"OpenglDriverPublishDate", kDxdiagSet);
  data_.second_gc_vendor = ReadGraphicInfoString(exe, L"SecondGCVendor", kDxdiagSet);
  data_.second_gc_renderer = ReadGraphicInfoString(exe, L"SecondGCRenderer", kDxdiagSet);
  data_.second_gc_driver_version = ReadGraphicInfoString(exe, L"SecondGCDriverVersion", kDxdiagSet);
  data_.second_gc_driver_publish_date = ReadGraphicInfoString(exe, L"SecondGCDriverPublishDate", kDxdiagSet);
  const uint64_t count = ReadGraphicInfoQword(exe, L"GraphicCardCount", kDxdiagSet).value_or(0);
  // An absent count (0) and 1 both give 1; 2 or more is kept.
  data_.graphic_card_count = count > 1 ? Low32(count) : 1;
}

void GraphicInfoDetector::SaveOpenglSet() {
  const GraphicInfo info = Info();
  const std::wstring& exe = env_.exe_name;
  WriteGraphicInfoString(exe, L"OpenglVendor", info.opengl_vendor, kOpenglSet);
  WriteGraphicInfoString(exe, L"OpenglRenderer", info.opengl_renderer, kOpenglSet);
  WriteGraphicInfoString(exe, L"OpenglVersion", info.opengl_version, kOpenglSet);
  WriteGraphicInfoQword(exe, L"OpenglMajorVersion", AsQword(info.opengl_major_version), kOpenglSet);
  WriteGraphicInfoQword(exe, L"OpenglMinorVersion", AsQword(info.opengl_minor_version), kOpenglSet);
}

void GraphicInfoDetector::SaveDxdiagSet() {
  const GraphicInfo info = Info();
  const std::wstring& exe = env_.exe_name;
  const auto save = [&](const wchar_t* name, const std::string& value) {
    // Empty strings are skipped, so a report that found nothing leaves older shared values in
    // place.
    if (!value.empty()) WriteGraphicInfoString(exe, name, value, kDxdiagSet);
  };
  save(L"OpenglDriverVersion", info.opengl_driver_version);
  save(L"OpenglDriverPublishDate", info.opengl_driver_publish_date);
  save(L"SecondGCVendor", info.second_gc_vendor);
  save(L"SecondGCRenderer", info.second_gc_renderer);
  save(L"SecondGCDriverVersion", info.second_gc_driver_version);
  save(L"SecondGCDriverPublishDate", info.second_gc_driver_publish_date);
  WriteGraphicInfoQword(exe, L"GraphicCardCount", AsQword(info.graphic_card_count), kDxdiagSet);
}

bool GraphicInfoDetector::IsStoreProcess() const { return utils::ContainsNoCase(env_.exe_name, L"DuroviraZuraz"); }

void GraphicInfoDetector::Detect() {
  utils::RegistryDuration stamp(L"FetchOpenglInfo" + env_.exe_name);
  // Stale when start plus a week is below now: a stamp at 0 is refetched at 604,800,001 ms but not
  // at 604,800,000.
  if (stamp.StartTime() + kWeekMs < env_.now_ms()) {
    FetchOpenglInfo();
    SaveOpenglSet();
    // FetchOpenglInfo reports no failure, so the stamp restarts even when the driver gave nothing.
    stamp.Restart();
    if (IsStoreProcess()) StartDxdiagWork(std::chrono::milliseconds(0));
  } else {
    bool wants_second_card = false;
    {
      std::lock_guard lock(data_mutex_);
      wants_second_card = !data_.opengl_renderer.empty() && data_.second_gc_renderer.empty() && IsStoreProcess() &&
                          !ReadGraphicInfoQword(env_.exe_name, L"GraphicCardCount", kDxdiagSet).has_value();
    }
    if (wants_second_card) DelayGetSecondGraphicCardInfo();
  }
  {
    std::lock_guard lock(data_mutex_);
    // Set on both paths, even while a worker is still running, so waiters never wait for the
    // report.
    data_.detected = true;
  }
  detected_cv_.notify_all();
}

void GraphicInfoDetector::DetectAndWait() {
  Detect();
  std::unique_lock lock(data_mutex_);
  // The predicate is checked under data_mutex_, so a notification sent before the wait is not
  // lost.
  detected_cv_.wait(lock, [this] { return data_.detected; });
}

void GraphicInfoDetector::DelayGetSecondGraphicCardInfo() { StartDxdiagWork(env_.second_card_delay); }

void GraphicInfoDetector::StartDxdiagWork(std::chrono::milliseconds delay) {
  // Only the first caller's delay is used; any later call starts nothing. The destructor joins the
  // thread.
  std::call_once(dxdiag_once_, [&] { dxdiag_worker_ = std::thread(&GraphicInfoDetector::DxdiagWork, this, delay); });
}

void GraphicInfoDetector::DxdiagWork(std::chrono::milliseconds delay) {
  // A delayed report is cancelled when the detector goes away first; an immediate one runs to its end.
  if (delay.count() > 0) {
    std::unique_lock lock(data_mutex_);
    // True only when stopping_ was set within the delay; on a timeout the report goes ahead.
    if (stop_cv_.wait_for(lock, delay, [this] { return stopping_; })) return;
  }
  std::vector<GraphicCardInfo> cards;
  // The report is made with no lock held.
  GetDxdiagDisplayDevices(cards, env_.exe_name, env_.system_root);

  // FetchOpenglInfo sets the vendor first and then looks at the pending devices under the same
  // mutex, so the devices are matched exactly once, whichever side comes first.
  std::lock_guard pending(pending_mutex_);
  bool vendor_known = false;
  {
    std::lock_guard lock(data_mutex_);
    vendor_known = !data_.opengl_vendor.empty();
  }
  if (vendor_known) {
    ApplyDxdiagCards(cards);
  } else {
    pending_cards_ = std::move(cards);
  }
}

void GraphicInfoDetector::FetchOpenglInfo() {
  std::lock_guard fetch(FetchMutex());
  const std::optional<platform::sysinfo::GlContextInfo> gl = env_.query_gl();
  if (!gl) return;
  {
    std::lock_guard lock(data_mutex_);
    // Without a core version, the cached major and minor numbers stay.
    if (gl->core_version) {
      data_.opengl_major_version = gl->core_version->major;
      data_.opengl_minor_version = gl->core_version->minor;
    }
    data_.opengl_vendor = gl->vendor;
    data_.opengl_renderer = gl->renderer;
    // "4.6.0 build 7" becomes "4.6.0"; with no space, npos keeps the whole string.
    data_.opengl_version = gl->version.substr(0, gl->version.find(' '));
    data_.graphics_vendor = GetGraphicVendor(data_.opengl_vendor, data_.opengl_renderer);
  }
  // Taken only after data_mutex_ is released, keeping pending_mutex_ ahead of data_mutex_.
  std::lock_guard pending(pending_mutex_);
  if (!pending_cards_.empty()) ApplyDxdiagCards(pending_cards_);
}

void GraphicInfoDetector::ApplyDxdiagCards(const std::vector<GraphicCardInfo>& cards_in) {
  const std::vector<GraphicCardInfo> cards = cards_in;
  std::call_once(match_once_, [&] {
    // Returning early still completes call_once, so a first call with no cards or no known vendor
    // leaves later calls nothing to do.
    if (cards.empty()) return;
    {
      std::lock_guard lock(data_mutex_);
      const std::optional<std::string> vendor = GetOpenglCardVendor(data_.opengl_vendor, data_.opengl_renderer);
      if (!vendor) return;
      size_t found = 0;
      // Stops at the first card whose name or manufacturer contains the vendor, ignoring case;
      // cards.size() when none does.
      while (found < cards.size() && !utils::ContainsNoCase(cards[found].card_name, *vendor) &&
             !utils::ContainsNoCase(cards[found].manufacturer, *vendor)) {
        ++found;
      }
      if (found < cards.size()) {
        data_.opengl_driver_version = cards[found].driver_version;
        data_.opengl_driver_publish_date = cards[found].driver_date;
      }
      if (cards.size() >= 2) {
        // Card 1 when card 0 matched, otherwise card 0: a match at index 2 of 3, or no match,
        // gives card 0.
        const GraphicCardInfo& second = cards[found == 0 ? 1 : 0];
        data_.second_gc_vendor = second.manufacturer;
        data_.second_gc_renderer = second.card_name;
        data_.second_gc_driver_version = second.driver_version;
        data_.second_gc_driver_publish_date = second.driver_date;
        data_.graphic_card_count = 2;
      }
    }
    // Runs after data_mutex_ is released, since SaveDxdiagSet reads through Info, which locks it.
    SaveDxdiagSet();
  });
}

GraphicInfo GraphicInfoDetector::Info() const {
  std::lock_guard lock(data_mutex_);
  return data_;
}
