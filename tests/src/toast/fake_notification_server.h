#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A notification server (org.freedesktop.Notifications) on a test's session bus, serving from a
// thread of its own. It records every call and answers as a real server does.
class FakeNotificationServer {
 public:
  struct Call {
    std::string method;
    // Notify only:
    std::string app_name;
    std::string summary;
    std::string body;
    int32_t expire_timeout = 0;
  };

  // Connects to the bus and takes the server's name; ready() tells whether that worked.
  explicit FakeNotificationServer(const std::string& bus_address);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool ready() const { return ready_; }
  std::vector<Call> calls() const;
  // From now on every Notify is answered with an error.
  void RejectNotifications();

 private:
  void Serve(const std::string& bus_address, std::promise<bool>& started);
  static void HandleCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  bool ready_ = false;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  bool reject_ = false;
  uint32_t last_id_ = 0;
  std::thread thread_;
};
