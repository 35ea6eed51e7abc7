/*
 * Shows desktop notifications through the platform layer: ShowToast converts the wide title and
 * text to UTF-8 and passes them with the long display time, after a one-time set-up.
 */
#include "src/toast/system_toast.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/desktop/notifications.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace system_toast {
namespace {

constexpr const char* kProductDisplayName = "BriselPavoli";
// How long a toast stays: the long display time of Windows toasts.
constexpr int kLongDurationMs = 25000;

}  // namespace

bool InitToastOnce() {
  return platform::desktop::InitNotifications(fmt::format("{}安装器", kProductDisplayName));
}

}  // namespace system_toast

void ShowToast(const std::wstring& title, const std::wstring& text) {
  static std::once_flag once;
  static bool ready = false;
  // Concurrent first callers block here until the single set-up finishes, so none of them reads
  // ready before it is set.
  std::call_once(once, [] { ready = system_toast::InitToastOnce(); });
  if (!ready) {
    Log("WinToast::initialize fail");
    return;
  }
  if (!platform::desktop::ShowNotification(utils::WideToUtf8(title), utils::WideToUtf8(text),
                                           system_toast::kLongDurationMs)) {
    Log("showToast fail");
  }
}
