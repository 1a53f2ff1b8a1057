// The status-area item and its menu: transport commands, the update check, showing the window
// and quitting.
#include <gtk/gtk.h>

#include "App/AppDelegate.h"
#include "BuildConfig.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"

namespace nelm {

void AppDelegate::setupMenuBar() {
  auto action = [this](void (AppDelegate::*method)()) { return [this, method] { (this->*method)(); }; };
  std::vector<StatusMenuEntry> entries{
      {"Play / Pause", action(&AppDelegate::mbToggle)},
      {"Next", action(&AppDelegate::mbNext)},
      {"Previous", action(&AppDelegate::mbPrev)},
      StatusMenuEntry::separator(),
      {"Check for Updates\u2026", action(&AppDelegate::mbCheckUpdates)},
      {"Show Nelm", action(&AppDelegate::mbShow)},
      {"Quit Nelm", action(&AppDelegate::mbQuit), GDK_KEY_q, GDK_CONTROL_MASK},
  };
  // A symbolic icon (one colour, named "-symbolic"), which the panel draws in its own colours:
  // the application's, where the desktop's icon theme holds it (installed, or registered by the
  // run command), else the resources' own.
  statusItem = std::make_unique<StatusItem>(build::kAppId, "Nelm", std::string(build::kIconName) + "-symbolic",
                                            files::join(resourcesDir_, "StatusIcon-symbolic.svg"), "\u266a",
                                            std::move(entries));
  // Ctrl+Q quits from the main window as well.
  if (window) gtk_window_add_accel_group(window, statusItem->acceleratorGroup());
}

void AppDelegate::postTransport(const std::string& command) {
  NotificationCenter::defaultCenter().post("NelmTransport", Value(command));
}

void AppDelegate::mbToggle() { postTransport("toggle"); }
void AppDelegate::mbNext() { postTransport("next"); }
void AppDelegate::mbPrev() { postTransport("previous"); }
void AppDelegate::mbCheckUpdates() { ExtractorUpdaterBridge::checkNow(); }

void AppDelegate::mbShow() {
  if (window) gtk_window_present(window);
}

void AppDelegate::mbQuit() { g_application_quit(G_APPLICATION(application_)); }

}  // namespace nelm
