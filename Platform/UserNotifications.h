#pragma once
// User notifications (the platform notification centre's stand-in) over libnotify.
//
// "Authorisation" here means that a notification server answers on the session bus: without
// one, a request is dropped silently. Every request runs on the centre's own serial queue, so a
// slow or missing server never holds up the caller.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace nelm {

class SerialQueue;

class UserNotificationCenter {
 public:
  // The process's one centre; libnotify is initialised once, on its queue, at the first request.
  static UserNotificationCenter& current();

  // Asks the server whether it answers, and when it does shows a notification with `title` and
  // `body` (plain text: escaped for a server that reads the body as markup) and the application's
  // icon (app_icon, the "image-path" hint and the "desktop-entry" hint), and nothing else.
  // Returns at once from any thread; the work runs on the centre's queue. Failures are not
  // reported.
  void post(std::string title, std::string body);

  // Blocks until every request posted before this call has been handled. Tests only.
  void waitUntilIdleForTesting();
  // How many requests have been posted so far. Tests only.
  size_t postedForTesting() const { return posted_.load(); }

 private:
  UserNotificationCenter();
  std::unique_ptr<SerialQueue> queue_;
  std::atomic<size_t> posted_{0};
};

}  // namespace nelm
