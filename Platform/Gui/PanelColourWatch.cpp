/*
 * Calls a callback once panel or theme colours settle after a change. Changes come from GTK's
 * theme-name and dark-theme settings and, once the session bus arrives asynchronously, from Xfconf
 * PropertyChanged signals under /panels and from portal appearance settings. Each change restarts
 * one 600 ms timer, so a burst of changes yields a single callback after it ends. The destructor
 * cancels a pending bus request, disconnects the settings handlers, unsubscribes the bus signals
 * and removes a pending timer.
 */
#include "Platform/Gui/PanelColourWatch.h"

#include <gtk/gtk.h>

#include <cstring>

namespace nelm {

namespace {

// After a change: the panel restyles itself on its own main loop, within a few frames.
constexpr guint kQuietMs = 600;

}  // namespace

PanelColourWatch::PanelColourWatch(std::function<void()> changed)
    : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), onBus, this);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(onSettings), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onSettings), this);
  }
}

PanelColourWatch::~PanelColourWatch() {
  g_cancellable_cancel(cancellable_.get());
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  // An entry still zero was never subscribed, because the bus arrived late or not at all.
  for (guint subscription : subscriptions_) {
    if (subscription != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  }
  if (timer_ != 0) g_source_remove(timer_);
}

void PanelColourWatch::onBus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled (the watch is gone) or no session bus: only GTK's settings are watched.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<PanelColourWatch*>(data);
  // Takes over the reference that g_bus_get_finish returned; it is released when the watch is
  // destroyed.
  self->bus_ = GObjectRef<GDBusConnection>(bus);
  // Subscribing starts no service: without xfconfd or a portal nothing arrives.
  self->subscriptions_[0] = g_dbus_connection_signal_subscribe(
      bus, "org.xfce.Xfconf", "org.xfce.Xfconf", "PropertyChanged", "/org/xfce/Xfconf", "xfce4-panel",
      G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self, nullptr);
  self->subscriptions_[1] = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Settings", "SettingChanged", "/org/freedesktop/portal/desktop",
      "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self, nullptr);
}

void PanelColourWatch::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer data) {
  auto* self = static_cast<PanelColourWatch*>(data);
  if (std::strcmp(signal, "PropertyChanged") == 0) {
    // Only the panels' own settings ("/panels/dark-mode", "/panels/panel-1/background-rgba", ...).
    const gchar* property = nullptr;
    // A message of any other shape is ignored rather than read with the wrong format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    g_variant_get(parameters, "(&s&sv)", nullptr, &property, nullptr);
    if (!g_str_has_prefix(property, "/panels")) return;
  }
  // A portal SettingChanged needs no check here: the subscription's arg0 filter already limits it
  // to the appearance namespace.
  self->schedule();
}

void PanelColourWatch::onSettings(GObject*, GParamSpec*, gpointer self) { static_cast<PanelColourWatch*>(self)->schedule(); }

void PanelColourWatch::schedule() {
  // The timer is restarted rather than added to: three changes 200 ms apart give one callback 600
  // ms after the last, 1000 ms after the first.
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add(kQuietMs, onQuiet, this);
}

gboolean PanelColourWatch::onQuiet(gpointer data) {
  auto* self = static_cast<PanelColourWatch*>(data);
  self->timer_ = 0;  // the source ends with this call
  if (self->changed_) self->changed_();
  return G_SOURCE_REMOVE;
}

}  // namespace nelm
