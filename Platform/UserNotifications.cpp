#include "Platform/UserNotifications.h"

#include <libnotify/notify.h>

#include "Platform/Dispatch.h"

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

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
  static UserNotificationCenter center;
  return center;
}

UserNotificationCenter::UserNotificationCenter() : queue_(std::make_unique<SerialQueue>("nelm.notifications")) {}

void UserNotificationCenter::post(std::string title, std::string body) {
  queue_->async([title = std::move(title), body = std::move(body)] {
    if (!serverAnswers()) return;
    NotificationRef notification(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!notification) return;
    notify_notification_show(notification.get(), nullptr);
  });
}

void UserNotificationCenter::waitUntilIdleForTesting() {
  queue_->sync([] {});
}

}  // namespace nelm
