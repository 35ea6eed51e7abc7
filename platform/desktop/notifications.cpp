/*
 * Wraps libnotify. Start-up registers the application name and asks for the server's info only to
 * learn whether a server answers; each show frees its GError and notification object before
 * returning.
 */
#include "platform/desktop/notifications.h"

#include <libnotify/notify.h>

namespace platform::desktop {

bool InitNotifications(const std::string& app_name) {
  if (!notify_init(app_name.c_str())) return false;
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec_version = nullptr;
  // The four strings are not used; they are freed at once.
  const bool answered = notify_get_server_info(&name, &vendor, &version, &spec_version);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec_version);
  return answered;
}

bool ShowNotification(const std::string& summary, const std::string& body, int timeout_ms) {
  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  notify_notification_set_timeout(notification, timeout_ms);
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_clear_error(&error);
  g_object_unref(notification);
  return shown;
}

}  // namespace platform::desktop
