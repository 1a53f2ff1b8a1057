// The WebKitGTK backend of the script runtime: web context, web view, our scheme, the message
// handler and the navigation policy. The bridge logic itself is ScriptChannel, which knows
// nothing of GTK.
#include "Framework/Gui/ScriptRuntime.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/GObjectRef.h"
#include "Platform/MemoryTrim.h"
#include "Framework/Gui/PageVisibility.h"
#include "Framework/Gui/ProcessEnvironment.h"
#include "Framework/Gui/RuntimeScheme.h"
#include "Framework/UserActivation.h"
#include "Framework/ScriptChannel.h"
#include "Framework/ScriptEncoding.h"

namespace nelm {

namespace {

constexpr const char* kMessageHandlerName = "nelm";

bool isOurPage(const char* uri) {
  return uri && g_str_has_prefix(uri, RuntimeScheme::kPageOrigin) &&
         uri[std::char_traits<char>::length(RuntimeScheme::kPageOrigin)] == '/';
}

bool isWebAddress(const char* uri) {
  return uri && (g_ascii_strncasecmp(uri, "https://", 8) == 0 || g_ascii_strncasecmp(uri, "http://", 7) == 0);
}

void openInDefaultHandler(const std::string& url) {
  // The browser gets the user's environment, not the rendering choices made for this process.
  auto context = processEnvironment::launchContextForApps();
  g_app_info_launch_default_for_uri_async(url.c_str(), context.get(), nullptr, nullptr, nullptr);
}

WebKitSettings* newSettings() {
  WebKitSettings* settings = webkit_settings_new();
  // The lightest settings that keep the script UI working: no compositing, no storage, no
  // features the UI does not use.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Only a user's click may open anything: a script's own window.open is blocked, and what a
  // click opens goes to the system browser (see onCreate).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Ctrl+V outside a text field shows Search, and the page pastes the clipboard into its field
  // there and then: no second press. Only the application's own page runs in this view.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
#ifdef NELM_WEB_INSPECTOR
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  return settings;
}

using UserScript = std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)>;

// A script run in a scope of its own before any script of our page (and of no other page).
WebKitUserScript* newPageScript(const std::string& body) {
  std::string source = "(function () {\n" + body + "\n})();\n";
  std::string pattern = std::string(RuntimeScheme::kPageOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

}  // namespace

class ScriptRuntime::Impl : public ScriptChannelBackend {
 public:
  Impl(std::string resourcesDir, std::string rootComponentName, Value initialProperties)
  {
    GObjectRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    context_ = GObjectRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    RuntimeScheme::registerOn(context_.get(), std::move(resourcesDir));

    channel_ = std::make_unique<ScriptChannel>(*this, std::move(rootComponentName), std::move(initialProperties));
    channel_->setInputHandledHandler([this] { userActivation_->inputHandled(); });
    channel_->setScriptStartedHandler([this](std::uint64_t ticket) { userActivation_->scriptStarted(ticket); });

    contentManager_ = GObjectRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), kMessageHandlerName);
    g_signal_connect(contentManager_.get(), "script-message-received::nelm", G_CALLBACK(onMessage), this);
    installBridgeScript();

    GObjectRef<WebKitSettings> settings(newSettings());
    webView_ = GObjectRef<GtkWidget>(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,  //
                                                             "web-context", context_.get(),
                                                             "user-content-manager", contentManager_.get(),
                                                             "settings", settings.get(), nullptr)));
    g_signal_connect(webView_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_.get(), "create", G_CALLBACK(onCreate), this);
    g_signal_connect(webView_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_.get(), "permission-request", G_CALLBACK(onPermissionRequest), this);
    g_signal_connect(webView_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(webView_.get(), "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(webView_.get(), "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(webView_.get(), "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(webView_.get(), "button-press-event", G_CALLBACK(onUserInput), this);
    g_signal_connect(webView_.get(), "key-press-event", G_CALLBACK(onUserInput), this);
    channel_->setEditingChangedHandler([this](bool editing) {
      if (editing) releaseTyping();
      if (editingChanged) editingChanged(editing);
    });
    channel_->setApplicationStartedHandler([this] {
      started_ = true;
      if (holding_ && !releaseTimer_) releaseTimer_ = g_timeout_add(kTypingHoldMs, onReleaseTimer, this);
      if (applicationStarted) applicationStarted();
    });
    // A page nobody can see (the window closed to the tray or minimised) takes its steady events
    // in fewer, larger batches (see ScriptChannel::SteadyDelays).
    visibility_ = std::make_unique<PageVisibility>(webView_.get(),
                                                   [this](bool visible) { channel_->setPageVisible(visible); });
    channel_->setPageVisible(visibility_->visible());
  }

  ~Impl() override {
    if (releaseTimer_) g_source_remove(releaseTimer_);
    if (replaySource_) g_source_remove(replaySource_);
    for (GdkEvent* event : held_) gdk_event_free(event);
    visibility_.reset();
    g_signal_handlers_disconnect_by_data(webView_.get(), this);
    g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(webView_.get()));
    channel_.reset();
  }

  // Every batch runs one of two fixed function bodies (with tags or without) with the batch as
  // its argument: the page compiles each once, not a new script per batch (whose code and garbage
  // would cost the page a collection every few seconds, even while nobody sees it).
  void deliverBatch(const std::string& entries, bool tagged) override {
    // Counted until WebKit says it has run (see UserActivation); the count outlives the runtime.
    // The page reports when the batch begins to run only while the guard needs to hear it (a
    // ticket of "0" asks for no report): each report is a message back to this process.
    bool report = userActivation_->wantsStartReport();
    auto ticket = userActivation_->scriptSent();
    auto sent = std::make_unique<SentScript>(SentScript{userActivation_, ticket, entries.size() >= kLargeTransferBytes});
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "ticket", g_variant_new_string(report ? std::to_string(ticket).c_str() : "0"));
    g_variant_builder_add(&arguments, "{sv}", "entries", g_variant_new_string(entries.c_str()));
    const std::string& call = tagged ? receiverCallTagged_ : receiverCall_;
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(webView_.get()), call.c_str(),
                                                   static_cast<gssize>(call.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   onScriptRun, sent.release());
  }

  void start() {
    installHostScript();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView_.get()), RuntimeScheme::kShellAddress);
  }

  GtkWidget* widget() const { return webView_.get(); }
  ScriptChannel& channel() { return *channel_; }
  std::function<void(bool)> editingChanged;
  std::function<void()> applicationStarted;
  bool holding() const { return holding_; }
  void holdTyping() {
    holding_ = true;
    if (started_ && !releaseTimer_ && !replaySource_) releaseTimer_ = g_timeout_add(kTypingHoldMs, onReleaseTimer, this);
  }
  std::function<void(const std::string&)> externalURLHandler = openInDefaultHandler;
  std::function<Value()> hostGlobals;

 private:
  // Installs NativeModules and friends before any page script runs, in our pages only.
  void installBridgeScript() {
    Value config{{"scheme", RuntimeScheme::kName},
                 {"handler", kMessageHandlerName},
                 {"receiver", ScriptChannel::kReceiverName},
                 {"scriptStarted", ScriptChannel::kScriptStartedName},
                 {"modules", ScriptChannel::moduleTable()}};
    UserScript script(newPageScript(RuntimeScheme::builtInText("bridge.js") + "\ninstallNelmBridge(" +
                                    encodeForScript(config) + ");"),
                      webkit_user_script_unref);
    webkit_user_content_manager_add_script(contentManager_.get(), script.get());
  }

  // NelmHost with the values of this load, in place of those of the load before.
  void installHostScript() {
    if (hostScript_) webkit_user_content_manager_remove_script(contentManager_.get(), hostScript_.get());
    hostScript_.reset();
    if (!hostGlobals) return;
    hostScript_.reset(newPageScript(RuntimeScheme::builtInText("host.js") + "\ninstallNelmHost(" +
                                    encodeForScript(hostGlobals()) + ");"));
    webkit_user_content_manager_add_script(contentManager_.get(), hostScript_.get());
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, Impl* self) {
    // Only our own page may reach the modules.
    if (!isOurPage(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->webView_.get())))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
    if (text) self->channel_->receive(text.get());
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 Impl*) {
    // Responses keep WebKit's default; new windows are settled in onCreate.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (isOurPage(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);  // no other origin, ever
    }
    return TRUE;
  }

  // window.open and links with a target: never a new view. A web address goes to the system
  // browser when the page asks while it handles the user's own press or key, and not from a
  // script of the runtime's (an event's or a settlement's listener; see UserActivation).
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, Impl* self) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (isWebAddress(uri) && webkit_navigation_action_is_user_gesture(action) && self->userActivation_->consume() &&
        self->externalURLHandler) {
      self->externalURLHandler(uri);
    }
    return nullptr;
  }

  // Every script the runtime runs in the page counts as a user gesture to WebKit, so WebKit's
  // word alone would let any event or settlement open windows. The runtime believes only the
  // presses and keys that reach the web view from the user, while the page handles them.
  static gboolean onUserInput(GtkWidget*, GdkEvent*, Impl* self) {
    self->userActivation_->grant();
    return FALSE;  // the page still gets the event
  }

  // ---- typing held while the page cannot take it (see holdTypingUntilEditing)
  static gboolean onKey(GtkWidget*, GdkEventKey* event, Impl* self) {
    if (!self->holding_) return FALSE;
    self->held_.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  static gboolean onPress(GtkWidget*, GdkEvent*, Impl* self) {
    self->releaseTyping();
    return FALSE;
  }
  static gboolean onReleaseTimer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->releaseTimer_ = 0;
    self->releaseTyping();
    return G_SOURCE_REMOVE;
  }
  // The held keys go to the page on the next main-loop turn, outside the handler of whatever
  // ended the hold; keys that come meanwhile join them, so the order stays the user's.
  void releaseTyping() {
    if (!holding_ || replaySource_) return;
    if (releaseTimer_) g_source_remove(releaseTimer_);
    releaseTimer_ = 0;
    replaySource_ = g_idle_add_full(G_PRIORITY_HIGH, onReplay, this, nullptr);
  }
  static gboolean onReplay(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->replaySource_ = 0;
    self->holding_ = false;
    std::vector<GdkEvent*> held;
    held.swap(self->held_);
    // Each key goes the way it came: through the window (its key monitors) to the view.
    for (GdkEvent* event : held) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    return G_SOURCE_REMOVE;
  }

  // A script on its way to the page: whom to tell when it has run, and whether it was large.
  struct SentScript {
    std::weak_ptr<UserActivation> activation;
    UserActivation::Ticket ticket = 0;
    bool large = false;
  };

  static void onScriptRun(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SentScript> sent(static_cast<SentScript*>(data));
    GObjectRef<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    if (auto live = sent->activation.lock()) live->scriptFinished(sent->ticket);
    // A large answer (a library of thousands of tracks) was built, encoded and copied on its
    // way: what that freed would otherwise stay with the process for good.
    if (sent->large) returnFreedMemory();
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, Impl* self) {
    if (event == WEBKIT_LOAD_STARTED) self->channel_->pageStarted();
  }

  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, Impl*) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // A crashed web process takes the page with it: start the page again, a few times at most.
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, Impl* self) {
    self->channel_->pageStarted();
    if (self->restarts_ < kMaxRestarts) {
      ++self->restarts_;
      self->start();
    }
  }

  static constexpr int kMaxRestarts = 3;

  // Each body first tells the page's guard that this batch has begun (see UserActivation), when
  // it is asked to.
  const std::string receiverCall_ = std::string("if (ticket !== \"0\") globalThis.") + ScriptChannel::kScriptStartedName +
                                    "?.(Number(ticket)); " + ScriptChannel::kReceiverName + "(entries, false);";
  const std::string receiverCallTagged_ = std::string("if (ticket !== \"0\") globalThis.") +
                                          ScriptChannel::kScriptStartedName + "?.(Number(ticket)); " +
                                          ScriptChannel::kReceiverName + "(entries, true);";
  UserScript hostScript_{nullptr, webkit_user_script_unref};
  std::shared_ptr<UserActivation> userActivation_ = std::make_shared<UserActivation>();

  GObjectRef<WebKitWebContext> context_;
  GObjectRef<WebKitUserContentManager> contentManager_;
  std::unique_ptr<ScriptChannel> channel_;
  GObjectRef<GtkWidget> webView_;
  std::unique_ptr<PageVisibility> visibility_;
  int restarts_ = 0;
  bool holding_ = false;
  bool started_ = false;  // the page has run its application once
  std::vector<GdkEvent*> held_;  // copies, in the order they came
  guint releaseTimer_ = 0;
  guint replaySource_ = 0;
};

ScriptRuntime::ScriptRuntime(std::string resourcesDir, std::string rootComponentName, Value initialProperties)
    : impl_(std::make_unique<Impl>(std::move(resourcesDir), std::move(rootComponentName),
                                   std::move(initialProperties))) {}

ScriptRuntime::~ScriptRuntime() = default;

GtkWidget* ScriptRuntime::widget() const { return impl_->widget(); }
void ScriptRuntime::start() { impl_->start(); }
void ScriptRuntime::openURL(const std::string& url) { impl_->channel().openURL(url); }
bool ScriptRuntime::isEditingInPage() const { return impl_->channel().isEditing(); }
void ScriptRuntime::setEditingChangedHandler(std::function<void(bool)> handler) {
  impl_->editingChanged = std::move(handler);
}
void ScriptRuntime::setApplicationStartedHandler(std::function<void()> handler) {
  impl_->applicationStarted = std::move(handler);
}
void ScriptRuntime::holdTypingUntilEditing() { impl_->holdTyping(); }
bool ScriptRuntime::holdsTyping() const { return impl_->holding(); }
void ScriptRuntime::setExternalURLHandler(std::function<void(const std::string&)> handler) {
  impl_->externalURLHandler = std::move(handler);
}
void ScriptRuntime::setHostGlobals(std::function<Value()> provider) { impl_->hostGlobals = std::move(provider); }
void ScriptRuntime::announceHostChange(const std::string& what) { impl_->channel().announceHostChange(what); }
void ScriptRuntime::loadAllModules() { impl_->channel().bridge().loadAllModules(); }
Bridge& ScriptRuntime::bridge() { return impl_->channel().bridge(); }

std::optional<std::string> ScriptRuntime::scriptBundlePath(const std::string& resourcesDir) {
  std::error_code ec;
  std::string path = (std::filesystem::path(resourcesDir) / "main.jsbundle").string();
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void ScriptRuntime::prepareProcess() {
  // The page is drawn without hardware acceleration (see newSettings): neither GDK nor WebKit's
  // UI side needs a GL driver here. A value the user set is kept.
  processEnvironment::ownVariables();
}

}  // namespace nelm

