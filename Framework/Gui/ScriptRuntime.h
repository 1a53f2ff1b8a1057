#pragma once
// The script runtime: one WebKitGTK web view that runs the script UI (main.jsbundle) and carries
// calls, promise settlements and events between it and the native modules.
//
// The page is served from our own scheme ("nelm-app://main/"): a small HTML shell compiled into
// the binary, then main.jsbundle and any other file from the resources folder. Before the bundle
// runs, user scripts install NativeModules, NativeEventEmitter, AppRegistry and Linking, and the
// host's own values as NelmHost. Once
// the document has loaded, the runtime calls AppRegistry.runApplication with the root component
// name and the initial properties it was given.
//
// Everything here is main-thread only (the thread running the GLib default main context) unless
// a comment says otherwise. Module calls run on each module's own method queue; their results and
// events reach the page on the main thread, batched once per main-loop turn.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Value.h"

typedef struct _GtkWidget GtkWidget;

namespace nelm {

class Bridge;

class ScriptRuntime {
 public:
  // Builds the web view and its web context (sandboxed, ephemeral, lightest cache model) without
  // loading anything yet. `resourcesDir` holds main.jsbundle and the files the page may load;
  // `initialProperties` is a map handed to the root component. Main thread; does not block.
  ScriptRuntime(std::string resourcesDir, std::string rootComponentName, Value initialProperties);
  // Detaches from the web view (which its container may keep), then joins every module method
  // queue after the calls already queued have run. Main thread.
  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // The web view to put into a window. The runtime holds its own reference for its whole life.
  GtkWidget* widget() const;

  // Loads the shell, which runs main.jsbundle; returns at once. When the bundle is missing the
  // page stays empty (there is no other source). Main thread.
  void start();

  // The open-URL handler. Until the page's Linking has started, the first address becomes the
  // initial one (Linking.getInitialURL); every address is also sent to the page as a "url" event
  // while it runs. Main thread; returns at once.
  void openURL(const std::string& url);

  // True while an editable element (text input, textarea, contenteditable) has the focus inside
  // the page, as the page reports it. Says nothing about whether the web view itself has the
  // GTK focus. Main thread.
  bool isEditingInPage() const;
  // Called on the main thread whenever isEditingInPage() changes.
  void setEditingChangedHandler(std::function<void(bool editing)> handler);

  // Called on the main thread each time the page has run AppRegistry.runApplication (once per
  // page load).
  void setApplicationStartedHandler(std::function<void()> handler);

  // For a page about to put the typing into a text field of its own (once it is up, or once it
  // has drawn what a shortcut asked for): from now until the page next reports editing
  // (isEditingInPage), a pointer press on the view, or kTypingHoldMs after the application
  // started (or after this call, when it has started already), the keys that reach the view are
  // held instead of going to a page that cannot take them yet (the window is still blank), then
  // handed on in the order they came: through the window again, so its key monitors judge them
  // afresh. Main thread; returns at once.
  void holdTypingUntilEditing();
  // True while keys are held: the typing belongs to the page's text field to come. Main thread.
  bool holdsTyping() const;
  static constexpr int kTypingHoldMs = 3000;

  // Where http(s) addresses go that the user opens from the page with a click or key (a link, or
  // window.open from the handler of that press or key, one address each); the page cannot open
  // anything otherwise, not even from a listener that runs while the user's press is fresh.
  // Default: the desktop's default handler (the system browser), asynchronously. Main thread.
  void setExternalURLHandler(std::function<void(const std::string& url)> handler);

  // Values the page finds in its global NelmHost (a frozen object, present before any page
  // script runs), taken from `provider` each time start() loads the page. Without a provider the
  // page has no NelmHost. Main thread; `provider` runs on the main thread.
  void setHostGlobals(std::function<Value()> provider);

  // Tells the running page that `what` changed on the host's side ("extractor": the file at
  // NelmHost.extractorPath appeared, changed or went): the page's window receives a
  // "nelmhostchange" event whose detail is `what`. A page that is still loading misses it. Main
  // thread; returns at once.
  void announceHostChange(const std::string& what);

  // Starts creating every registered module now instead of on first use. Main thread; blocks
  // while the modules that need main-thread set-up are constructed; the others are made on their
  // method queues (see Bridge::loadAllModules).
  void loadAllModules();

  // The bridge to the modules (for the host and tests).
  Bridge& bridge();

  // The path of main.jsbundle in `resourcesDir`, or nothing when the file is missing. Any thread.
  static std::optional<std::string> scriptBundlePath(const std::string& resourcesDir);

  // Process-wide rendering choices that must be made before GDK and WebKit start (environment
  // variables that keep the GL driver out of this process, see ProcessEnvironment.h). Call at
  // the top of main, before gtk_init and while the process has one thread.
  static void prepareProcess();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nelm
