#pragma once
// A stand-in for the desktop's status area on a private bus: it owns
// org.kde.StatusNotifierWatcher (so status-notifier items export themselves) and reads and clicks
// an item's menu over com.canonical.dbusmenu, as a panel would. Main thread of the test; its
// D-Bus handlers run while the test runs the default main context.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace nelm::test {

struct StatusMenuItem {
  int id = 0;
  std::string label;     // empty for a separator
  bool separator = false;
  std::string shortcut;  // "Control+q", or empty
};

class FakeStatusArea {
 public:
  explicit FakeStatusArea(GDBusConnection* connection);
  ~FakeStatusArea();
  FakeStatusArea(const FakeStatusArea&) = delete;
  FakeStatusArea& operator=(const FakeStatusArea&) = delete;

  // True once the watcher name is owned.
  bool ready() const { return owned_; }
  // True once an item has registered.
  bool hasItem() const { return !itemService_.empty(); }
  // An item property (org.kde.StatusNotifierItem), or nothing.
  std::optional<std::string> itemText(const char* property);
  // The item's top-level menu entries, in order; empty when they cannot be read.
  std::vector<StatusMenuItem> menu();
  // Sends the "clicked" event to the entry labelled `label`; false when there is none.
  bool click(const std::string& label);

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer self);
  std::optional<std::string> menuPath();

  GDBusConnection* connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint ownerId_ = 0;
  bool owned_ = false;
  std::string itemService_;
  std::string itemPath_;
};

}  // namespace nelm::test
