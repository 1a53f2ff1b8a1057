#pragma once
// The application delegate: the launch sequence, the main window's chrome, the status-area item
// with its menu, and the open-URL routing, on a GtkApplication (one instance per user session:
// a second launch hands its addresses to the running one and exits).
//
// Everything here runs on the main thread, in the GTK application loop.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "Framework/Gui/ScriptRuntime.h"
#include "Platform/PathWatch.h"
#include "Platform/Gui/GtkKeyMonitor.h"
#include "Platform/Gui/StatusItem.h"

namespace nelm {

class AppDelegate {
 public:
  // The process entry's loop: creates the application and this delegate, runs until "Quit Nelm"
  // or the session ends the process, and returns the exit status. Blocks; main thread.
  static int applicationMain(int argc, char** argv);

  explicit AppDelegate(GtkApplication* application);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence, once, when the application has started (GtkApplication "startup").
  void applicationDidFinishLaunching();
  // Shapes the main window: fixed content size from NELM_SIZE (the window's whole visible size),
  // background, content extending under an empty, transparent title bar with minimise and close
  // only that lies over the top of the page, X11 name "Nelm", centred, pinned with NELM_PIN; then
  // presents it. Once, at launch.
  void configureWindowChrome();
  // Builds the status-area item and its menu. Once, at launch.
  void setupMenuBar();

  // Posts "NelmTransport" with `command` as its object; observers run on the main queue.
  void postTransport(const std::string& command);
  // The menu's actions.
  void mbToggle();
  void mbNext();
  void mbPrev();
  void mbCheckUpdates();
  void mbShow();
  void mbQuit();

 private:
  // The base launch: the script runtime with the root component and the main window holding its
  // view; the window is presented by the chrome step.
  void launchScriptRuntime(const Value& initialProperties);
  // Addresses from the command line or from a second launch: handed to the script UI's Linking.
  void openURLs(GFile** files, gint count);
  // Closing the window: it hides when the status area shows the item (its menu brings the window
  // back), and is minimised otherwise, so that the running application stays in sight.
  static gboolean closeToStatusArea(GtkWidget* window, GdkEvent* event, gpointer self);

  GtkApplication* application_;
  std::string resourcesDir_;
  std::string rootComponentName_;
  std::unique_ptr<ScriptRuntime> runtime_;
  // The managed extractor's file: the page hears when it appears, changes or goes.
  std::unique_ptr<PathWatch> extractorWatch_;
  GtkWindow* window = nullptr;  // the main window; owned by the application's window list
  std::unique_ptr<GtkKeyMonitor> keyMonitor_;
  std::optional<KeyEventMonitors::Token> typingMonitor_;  // see launchScriptRuntime
  std::unique_ptr<StatusItem> statusItem;
};

}  // namespace nelm
