/*
 * Acts as the status-notifier watcher on a bus and reads the registered item's menu back. The
 * constructor exports the watcher interface, read from its XML file, at /StatusNotifierWatcher and
 * asks for the watcher name; `owned_` flips when the name is granted. onMethodCall records the
 * service and path of a registering item, and onGetProperty reports a host present and lists that
 * item. itemText, menu and click then call the item with blocking D-Bus calls. The handlers run
 * only while the test iterates the main context, so ready() and hasItem() turn true only after it
 * does.
 */
#include "FakeStatusArea.h"

#include <gtest/gtest.h>

#include "Platform/Files.h"

namespace nelm::test {

namespace {

// Joins the key names of the first shortcut with "+": [["Control","q"],["Control","w"]] gives
// "Control+q", and an empty outer array gives "".
std::string shortcutText(GVariant* shortcuts) {
  // aas: one list of key names per shortcut; the first one is enough here.
  std::string text;
  if (g_variant_n_children(shortcuts) == 0) return text;
  // Child values come back as new references, each released once its keys are read.
  GVariant* first = g_variant_get_child_value(shortcuts, 0);
  for (gsize i = 0; i < g_variant_n_children(first); ++i) {
    GVariant* key = g_variant_get_child_value(first, i);
    if (!text.empty()) text += "+";
    text += g_variant_get_string(key, nullptr);
    g_variant_unref(key);
  }
  g_variant_unref(first);
  return text;
}

}  // namespace

FakeStatusArea::FakeStatusArea(GDBusConnection* connection) : connection_(connection) {
  auto xml = files::readFile(std::string(NELM_TEST_SOURCE_DIR) + "/tests/host/e2e/StatusNotifierWatcher.xml");
  // On failure nothing is exported and every handle stays zero or null, so the destructor does
  // nothing and ready() stays false.
  if (!xml || !connection_) {
    ADD_FAILURE() << "no watcher interface or no bus";
    return;
  }
  node_ = g_dbus_node_info_new_for_xml(xml->c_str(), nullptr);
  // No property setter is given; both handlers are static and get the object back from the `this`
  // passed as user data.
  static const GDBusInterfaceVTable vtable{onMethodCall, onGetProperty, nullptr, {}};
  // Only the first interface described in the XML is exported.
  registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  // Only the name-acquired callback is given, so `owned_` is set when the name is granted and
  // nothing clears it.
  ownerId_ = g_bus_own_name_on_connection(
      connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeStatusArea*>(self)->owned_ = true; },
      nullptr, this, nullptr);
}

FakeStatusArea::~FakeStatusArea() {
  // Teardown reverses setup: release the name, unregister the object, then free the node info it
  // pointed into.
  if (ownerId_) g_bus_unown_name(ownerId_);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  if (node_) g_dbus_node_info_unref(node_);
}

void FakeStatusArea::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                  gpointer self) {
  auto* area = static_cast<FakeStatusArea*>(self);
  // Other methods get the same empty reply and change nothing.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the string from `parameters`; it is copied into the std::string members before
    // the handler returns.
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (the sender is the service) or a bus name.
    if (service[0] == '/') {
      area->itemService_ = sender;
      area->itemPath_ = service;
    } else {
      area->itemService_ = service;
      area->itemPath_ = "/StatusNotifierItem";
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeStatusArea::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* property, GError**, gpointer self) {
  auto* area = static_cast<FakeStatusArea*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Every other property name gets an "as" holding at most one entry, service and path joined:
  // ":1.5/StatusNotifierItem".
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (area->hasItem()) g_variant_builder_add(&items, "s", (area->itemService_ + area->itemPath_).c_str());
  return g_variant_builder_end(&items);
}

std::optional<std::string> FakeStatusArea::itemText(const char* property) {
  if (!hasItem()) return std::nullopt;
  // Blocks the calling thread for up to 5000 ms; errors are not collected, so an absent item or
  // property just gives nothing.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, itemService_.c_str(), itemPath_.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // Only string and object-path values give text; a value of any other type gives nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::optional<std::string> FakeStatusArea::menuPath() { return itemText("Menu"); }

std::vector<StatusMenuItem> FakeStatusArea::menu() {
  std::vector<StatusMenuItem> items;
  auto path = menuPath();
  if (!path) return items;
  // GetLayout from the root (id 0), one level deep, with no property filter. The reply is
  // (revision, (id, properties, children)).
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, itemService_.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return items;
  // Child 1 is the root layout, and its child 2 the array of children, each a variant boxing an
  // (ia{sv}av).
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    StatusMenuItem item;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &item.id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    // A missing label leaves the label empty, and a type other than "separator" leaves the flag
    // false.
    if (g_variant_lookup(props, "type", "&s", &text)) item.separator = g_strcmp0(text, "separator") == 0;
    // Null when the key is missing or holds another type; the reference is released after reading.
    if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      item.shortcut = shortcutText(shortcut);
      g_variant_unref(shortcut);
    }
    // Hidden entries are not shown by a panel.
    gboolean visible = TRUE;
    // A missing "visible" counts as visible; only an explicit false leaves the entry out.
    if (!g_variant_lookup(props, "visible", "b", &visible) || visible) items.push_back(item);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

bool FakeStatusArea::click(const std::string& label) {
  auto path = menuPath();
  if (!path) return false;
  // menu() reads the Menu property again and rebuilds the list on every click. Only the first
  // entry with a matching label is clicked, with an int32 0 payload and timestamp 0.
  for (const auto& item : menu()) {
    if (item.label != label) continue;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, itemService_.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    // True means the item accepted the call, not that its action has run.
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  return false;
}

}  // namespace nelm::test
