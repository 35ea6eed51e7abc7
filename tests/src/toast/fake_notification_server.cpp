/*
 * Stands up a notification server on a given bus address so toast code can be tested against it,
 * serving from its own thread and main context. The constructor starts that thread and blocks
 * until Serve reports whether it registered the object and owns the name. HandleCall runs on that
 * thread inside the loop and appends each incoming call to calls_ under mutex_. calls() and
 * RejectNotifications() take the same mutex from the test thread. The destructor queues an idle
 * Quit on the server's context and joins the thread, and Serve then tears the connection down on
 * that thread.
 */
#include "tests/src/toast/fake_notification_server.h"


namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Serve registers node->interfaces[0], so this must stay the only interface; HandleCall's Notify
// unpacking must match the eight in-args declared here.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Runs on the server thread once, since the idle source is removed after it returns.
gboolean Quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& bus_address)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  // The lambda holds a reference to the local promise; Serve stops using it after set_value, and
  // the constructor does not return before then.
  thread_ = std::thread([this, bus_address, &started] { Serve(bus_address, started); });
  // False when the connection, registration or name request failed; in that case Serve skips the
  // loop and the thread ends on its own.
  ready_ = result.get();
}

FakeNotificationServer::~FakeNotificationServer() {
  // An idle source runs only inside the loop, so the quit cannot come before the loop runs.
  GSource* source = g_idle_source_new();
  // No destroy notify is given: the destructor keeps its own reference to loop_ until after the
  // join.
  g_source_set_callback(source, Quit, loop_, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  // Joined before the unrefs below so the server thread no longer touches loop_ or context_.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Returns a copy, because HandleCall may still be appending on the server thread.
std::vector<FakeNotificationServer::Call> FakeNotificationServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeNotificationServer::RejectNotifications() {
  std::lock_guard lock(mutex_);
  reject_ = true;
}

void FakeNotificationServer::Serve(const std::string& bus_address, std::promise<bool>& started) {
  // Made thread-default before the connection is created so its dispatches, including HandleCall,
  // run on context_ in this thread.
  g_main_context_push_thread_default(context_);
  // Connects as a client that joins the bus, which is needed to request a name; errors are dropped
  // and failure gives null.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  guint registration = 0;
  bool owner = false;
  if (connection != nullptr && node != nullptr) {
    // Static so it outlives the registration; only method calls are handled, with no property
    // getter or setter.
    static const GDBusInterfaceVTable vtable{&FakeNotificationServer::HandleCall, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owner = answer == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      g_variant_unref(reply);
    }
  }
  // Both are required: without the name, the code under test cannot reach the object.
  const bool serving = registration != 0 && owner;
  started.set_value(serving);
  if (serving) g_main_loop_run(loop_);

  if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
  if (node != nullptr) g_dbus_node_info_unref(node);
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  // Whatever the connection still had queued for this context is dispatched (and freed) here.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

// Called on the server thread for every method of the registered interface.
void FakeNotificationServer::HandleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self_pointer) {
  auto* self = static_cast<FakeNotificationServer*>(self_pointer);
  // A unique_lock so it can be released before the reply is sent.
  std::unique_lock lock(self->mutex_);
  Call call;
  call.method = method;
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // The &s strings point into parameters and are copied just below; nullptr targets skip the id,
    // icon, actions and hints.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body, nullptr,
                  nullptr, &call.expire_timeout);
    call.app_name = app_name;
    call.summary = summary;
    call.body = body;
    // Recorded before the reject check, so rejected Notify calls still appear in calls().
    self->calls_.push_back(call);
    if (self->reject_) {
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Rejected",
                                                 "rejected by the test");
      return;
    }
    // Ids start at 1 and rejected calls do not use one: accepted, rejected, accepted gives 1 then
    // 2.
    const uint32_t id = ++self->last_id_;
    lock.unlock();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    return;
  }
  self->calls_.push_back(call);
  lock.unlock();
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "zerivivo tests", "1.0", "1.2"));
  } else if (name == "GetCapabilities") {
    // The array must end with nullptr for the ^as format.
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else {
    // Any other method, such as CloseNotification, gets an empty reply because it has no out-args.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}
