#include "utils/image_disc.h"

#include <atomic>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sysinfo/drives.h"
#include "platform/sysinfo/machine.h"
#include "utils/client_paths.h"
#include "utils/fixed_drive_map.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

constexpr wchar_t kValueName[] = L"VDIImageDiscType";
constexpr int kImageComponent = 3;

std::atomic<int32_t> g_cached{-1};

// The background update. The process-wide objects it uses are made before it, so they are
// destroyed after it, and its destruction at the process's end waits for the thread.
class BackgroundUpdate {
 public:
  BackgroundUpdate() {
    ClientPaths::Instance();
    platform::registry::HiveFor(HKEY_LOCAL_MACHINE);
    platform::sysinfo::CurrentMachine();
    thread_ = std::thread(UpdateVdiImageDiscType);
  }
  ~BackgroundUpdate() { Wait(); }

  void Wait() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
};

// Made on first use; a thread that cannot be started leaves it unmade for the next call.
BackgroundUpdate& StartBackgroundUpdate() {
  static BackgroundUpdate update;
  return update;
}

std::atomic<bool> g_started{false};

}  // namespace

int GetVdiImageDiscType() {
  const int32_t cached = g_cached.load();
  if (cached != -1) return cached;

  StartBackgroundUpdate();
  g_started.store(true);

  const std::optional<uint64_t> value =
      RegReadQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), kValueName);
  if (!value) return 0;
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(*value));
  g_cached.store(low);
  return low;
}

void WaitForVdiImageDiscUpdate() {
  if (g_started.load()) StartBackgroundUpdate().Wait();
}

void UpdateVdiImageDiscType() {
  FixedDriveMap map;
  map.PickSsdDrive(false);
  const std::vector<wchar_t> ssd_letters = map.ssd_letters();

  uint64_t on_ssd = 0;
  if (!ssd_letters.empty()) {
    const std::wstring image_dir = ClientPaths::Instance().GetComponentDir(kImageComponent);
    if (const std::optional<wchar_t> letter = platform::sysinfo::LetterOfPath(WideToUtf8(image_dir))) {
      for (wchar_t ssd : ssd_letters) {
        if (std::towlower(static_cast<wint_t>(ssd)) == std::towlower(static_cast<wint_t>(*letter))) {
          on_ssd = 1;
          break;
        }
      }
    }
  }
  RegWriteQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), kValueName, on_ssd);
}

}  // namespace utils
