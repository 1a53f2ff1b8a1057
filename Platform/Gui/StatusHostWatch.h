#pragma once
// Whether the desktop shows status-notifier items at all: a StatusNotifierWatcher on the session
// bus with a host (a panel) registered. Many desktops have none, and an item then shows nowhere.
//
// Main thread only: the watch follows the bus from the default main context.

#include <gio/gio.h>

#include "Platform/GObjectRef.h"

namespace nelm {

class StatusHostWatch {
 public:
  // Starts following org.kde.StatusNotifierWatcher on the session bus. Main thread; does not
  // block: until the bus has answered, no host counts as registered.
  StatusHostWatch();
  ~StatusHostWatch();
  StatusHostWatch(const StatusHostWatch&) = delete;
  StatusHostWatch& operator=(const StatusHostWatch&) = delete;

  // True while a watcher runs and says a host is registered. Main thread; does not block.
  bool hostRegistered() const;

 private:
  static void onProxyReady(GObject* source, GAsyncResult* result, gpointer self);
  static void onSignal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer self);
  static void onOwnerChanged(GObject*, GParamSpec*, gpointer self);

  GObjectRef<GCancellable> cancellable_;
  GObjectRef<GDBusProxy> proxy_;
  bool hostSignalled_ = false;  // the watcher announced a host since its owner last changed
};

}  // namespace nelm
