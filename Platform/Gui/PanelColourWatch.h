#pragma once
// Tells when the desktop's panel may have changed its colours: Xfce's panel settings (its dark
// mode among them, announced by xfconfd), the desktop's colour scheme (the settings portal's
// org.freedesktop.appearance) and this process's GTK theme (XSETTINGS). A panel that draws a
// status item's symbolic icon once, in the colours it has then, draws it again only when the item
// announces a new icon; the status item does so on these changes.
//
// Main thread only: the watch follows the session bus and GTK's settings from the default main
// context, and calls `changed` there once per burst of changes, after the panel has had time to
// restyle itself.

#include <gio/gio.h>

#include <functional>

#include "Platform/GObjectRef.h"

namespace nelm {

class PanelColourWatch {
 public:
  // Starts watching; `changed` runs on the main thread 0.6 s after the last of a burst of
  // changes. Does not block.
  explicit PanelColourWatch(std::function<void()> changed);
  ~PanelColourWatch();
  PanelColourWatch(const PanelColourWatch&) = delete;
  PanelColourWatch& operator=(const PanelColourWatch&) = delete;

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer self);
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer self);
  static void onSettings(GObject*, GParamSpec*, gpointer self);
  static gboolean onQuiet(gpointer self);
  // A change was seen: (re)starts the wait before `changed` runs.
  void schedule();

  std::function<void()> changed_;
  GObjectRef<GCancellable> cancellable_;
  GObjectRef<GDBusConnection> bus_;
  guint subscriptions_[2] = {0, 0};
  guint timer_ = 0;
};

}  // namespace nelm
