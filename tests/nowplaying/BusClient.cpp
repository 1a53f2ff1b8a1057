/*
 * Drives MPRIS calls and records player signals for the tests over one connection to the given bus
 * address. The constructor connects and subscribes to PropertiesChanged and Seeked on the player's
 * object path. From then on, the signal callbacks append to changes_ and seeks_ whenever the
 * default main context runs. callRaw makes an asynchronous call and spins the main context until
 * the reply lands, so a player served from the same thread can still answer; call and get are thin
 * wrappers over it. The subscriptions hold a raw this pointer, so the destructor removes them
 * before closing the connection.
 */
#include "tests/nowplaying/BusClient.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";

struct Reply {
  bool done = false;
  GVariant* value = nullptr;
  std::string error;
};

}  // namespace

// If the connection fails, the whole test process aborts rather than leaving connection_ null for
// later calls.
BusClient::BusClient(const std::string& address, std::string busName) : busName_(std::move(busName)) {
  GError* error = nullptr;
  connection_ = connectToBus(address, &error);
  if (!connection_) {
    std::fprintf(stderr, "cannot reach the test bus: %s\n", error->message);
    std::abort();
  }
  // The sender is null, so a signal on this path from any sender on the bus is recorded.
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer self) {
        // PropertiesChanged carries (interface, changed, invalidated), and child 1 is the changed
        // dictionary. It is printed with type annotations, so tests can match text such as <int64
        // 200000000>.
        VariantPtr changed(g_variant_get_child_value(parameters, 1));
        gchar* text = g_variant_print(changed.get(), TRUE);
        static_cast<BusClient*>(self)->changes_.emplace_back(text);
        g_free(text);
      },
      this, nullptr);
  seekedSubscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "org.mpris.MediaPlayer2.Player", "Seeked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer self) {
        gint64 position = 0;
        // Seeked carries a single int64 position in microseconds.
        g_variant_get(parameters, "(x)", &position);
        static_cast<BusClient*>(self)->seeks_.push_back(position);
      },
      this, nullptr);
}

BusClient::~BusClient() {
  g_dbus_connection_signal_unsubscribe(connection_, seekedSubscription_);
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

VariantPtr BusClient::callRaw(const std::string& interface, const std::string& method, GVariant* args,
                              std::string& error) {
  Reply reply;
  // The call is asynchronous so the main context stays free to serve a player in this thread. The
  // D-Bus timeout is 20 s, shorter than the 30 s wait below.
  g_dbus_connection_call(
      connection_, busName_.c_str(), kPath, interface.c_str(), method.c_str(), args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<Reply*>(data);
        GError* error = nullptr;
        reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // A remote D-Bus error name such as org.freedesktop.DBus.Error.NotSupported is preferred;
        // an error that has no remote name falls back to its message text.
        if (!reply->value) {
          gchar* name = g_dbus_error_get_remote_error(error);
          reply->error = name ? name : error->message;
          g_free(name);
          g_error_free(error);
        }
        reply->done = true;
      },
      &reply);
  runMainLoopUntil([&] { return reply.done; }, std::chrono::seconds(30));
  // If the wait ends before the callback has run, the error is "no reply" and the returned value
  // is null.
  error = reply.done ? reply.error : "no reply";
  return VariantPtr(reply.value);
}

std::string BusClient::call(const std::string& interface, const std::string& method, GVariant* args) {
  std::string error;
  // The reply value is dropped at once; only the error text is returned, "" on success.
  callRaw(interface, method, args, error);
  return error;
}

VariantPtr BusClient::get(const std::string& interface, const std::string& property) {
  std::string error;
  VariantPtr reply = callRaw("org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", interface.c_str(), property.c_str()), error);
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  // Properties.Get answers (v); the inner variant comes out as a new reference, owned by the
  // returned pointer.
  g_variant_get(reply.get(), "(v)", &boxed);
  return VariantPtr(boxed);
}

bool BusClient::waitForChanges(size_t count) {
  // The count is cumulative since construction, because changes_ is never cleared.
  return runMainLoopUntil([&] { return changes_.size() >= count; });
}

bool BusClient::waitForSeeks(size_t count) {
  return runMainLoopUntil([&] { return seeks_.size() >= count; });
}

// The text after the key, up to the next single quote. For example, "...'mpris:trackid':
// <objectpath '/nelm/track/t0'>..." gives "/nelm/track/t0".
std::string trackIdIn(const std::string& change) {
  const std::string key = "'mpris:trackid': <objectpath '";
  auto at = change.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return change.substr(at, change.find('\'', at) - at);
}

}  // namespace nelm::test
