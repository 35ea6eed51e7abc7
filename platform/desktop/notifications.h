#pragma once

#include <string>

// Freedesktop desktop notifications, through libnotify and the notification server on the
// session bus.
namespace platform::desktop {

// Names the application that sends the notifications and asks the notification server for its
// identity. False when no server answers on the session bus. Call once per process, before
// ShowNotification.
bool InitNotifications(const std::string& app_name);

// Shows a notification with a summary, a body (none when empty) and a display time in
// milliseconds. Waits for the server's answer; false when it did not take the notification.
bool ShowNotification(const std::string& summary, const std::string& body, int timeout_ms);

}  // namespace platform::desktop
