#include "Platform/UserNotifications.h"

#include <libnotify/notify.h>

#include "BuildConfig.h"
#include "Platform/AppResources.h"
#include "Platform/Dispatch.h"
#include "Platform/Files.h"

namespace nelm {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using NotificationRef = std::unique_ptr<NotifyNotification, GObjectUnref>;

// True when a notification server answers; runs the initialisation the first time.
bool serverAnswers() {
  if (!notify_is_initted() && !notify_init("Nelm")) return false;
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* specVersion = nullptr;
  bool answered = notify_get_server_info(&name, &vendor, &version, &specVersion);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(specVersion);
  return answered;
}

// True when the server reads a notification's body as markup ("body-markup" among its
// capabilities).
bool readsBodyMarkup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* item = capabilities; item; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(capabilities, g_free);
  return markup;
}

// `text` with the characters markup gives a meaning ("<", ">", "&", quotes) as entities.
std::string escapedMarkup(const std::string& text) {
  char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// The picture a notification shows: the application's icon from the resources (servers such as
// xfce4-notifyd draws the image and ignores the desktop entry), else the icon's name, which a
// server looks up in its icon theme.
std::string notificationImage() {
  std::string file = files::join(appResourcesDir(), std::string("icons/hicolor/128x128/apps/") + build::kIconName + ".png");
  if (!files::exists(file)) return build::kIconName;
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string result = uri ? uri : build::kIconName;
  g_free(uri);
  return result;
}

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
  static UserNotificationCenter center;
  return center;
}

UserNotificationCenter::UserNotificationCenter() : queue_(std::make_unique<SerialQueue>("nelm.notifications")) {}

void UserNotificationCenter::post(std::string title, std::string body) {
  ++posted_;
  queue_->async([title = std::move(title), body = std::move(body)] {
    if (!serverAnswers()) return;
    const std::string shownBody = readsBodyMarkup() ? escapedMarkup(body) : body;
    // The application's icon as app_icon, as the image, and through the desktop entry.
    NotificationRef notification(notify_notification_new(title.c_str(), shownBody.c_str(), build::kIconName));
    if (!notification) return;
    notify_notification_set_hint_string(notification.get(), "image-path", notificationImage().c_str());
    notify_notification_set_hint_string(notification.get(), "desktop-entry", build::kAppId);
    notify_notification_show(notification.get(), nullptr);
  });
}

void UserNotificationCenter::waitUntilIdleForTesting() {
  queue_->sync([] {});
}

}  // namespace nelm
