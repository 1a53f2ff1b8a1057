/*
 * Follows the session bus's StatusNotifierWatcher through a proxy created asynchronously, and
 * answers whether a panel host is registered. The constructor starts the proxy; onProxyReady
 * stores it and connects two handlers, one setting hostSignalled_ on a host announcement and one
 * clearing it when the name's owner changes. hostRegistered first requires the name to have an
 * owner, then trusts an announcement seen since that owner appeared, else the watcher's cached
 * property.
 */
#include "Platform/Gui/StatusHostWatch.h"

#include <cstring>

namespace nelm {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

StatusHostWatch::StatusHostWatch() : cancellable_(g_cancellable_new()) {
  // The proxy loads the watcher's properties whenever an owner of the name appears, and follows
  // their changes.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcherName,
                           kWatcherPath, kWatcherName, cancellable_.get(), onProxyReady, this);
}

StatusHostWatch::~StatusHostWatch() {
  g_cancellable_cancel(cancellable_.get());
  // Disconnecting by `this` keeps the proxy's later signals from reaching a destroyed watch.
  if (proxy_) g_signal_handlers_disconnect_by_data(proxy_.get(), this);
}

void StatusHostWatch::onProxyReady(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // Cancelled (the watch is gone) or no session bus: no host, ever.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<StatusHostWatch*>(data);
  self->proxy_ = GObjectRef<GDBusProxy>(proxy);
  g_signal_connect(proxy, "g-signal", G_CALLBACK(onSignal), self);
  g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(onOwnerChanged), self);
}

void StatusHostWatch::onSignal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer self) {
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) static_cast<StatusHostWatch*>(self)->hostSignalled_ = true;
}

void StatusHostWatch::onOwnerChanged(GObject*, GParamSpec*, gpointer self) {
  // A new or vanished owner is a different watcher, so an earlier announcement no longer holds and
  // the cached property decides again.
  static_cast<StatusHostWatch*>(self)->hostSignalled_ = false;
}

bool StatusHostWatch::hostRegistered() const {
  if (!proxy_) return false;
  gchar* owner = g_dbus_proxy_get_name_owner(proxy_.get());
  const bool running = owner != nullptr;
  g_free(owner);
  if (!running) return false;
  // The signal can arrive before the cached property reflects the new host, so an announcement is
  // taken first.
  if (hostSignalled_) return true;
  GVariant* value = g_dbus_proxy_get_cached_property(proxy_.get(), "IsStatusNotifierHostRegistered");
  // Only a boolean that is true counts; a missing or differently typed property means no host.
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  return registered;
}

}  // namespace nelm
