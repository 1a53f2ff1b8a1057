#include "App/AppDelegate.h"

#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "BuildConfig.h"
#include "Platform/AppResources.h"
#include "Platform/Files.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/Log.h"
#include "Platform/ProcessFonts.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/Shortcuts.h"

namespace nelm {

namespace {

constexpr const char* kRootComponentName = "NelmPlayer";

// The window's background, rgb(250, 250, 247); the title bar lies over the top 46 px of the page
// (which keeps its controls below), transparent and flat; without a compositor GTK's solid frame
// around the window is left out too.
constexpr const char* kChromeStyle =
    "window.nelm-main { background: rgb(250, 250, 247); }"
    "window.nelm-main.solid-csd { padding: 0; border: none; box-shadow: none; border-radius: 0; }"
    "window.nelm-main.solid-csd decoration { margin: 0; padding: 0; border: none; box-shadow: none; border-radius: 0; }"
    "headerbar.nelm-title-bar { background: transparent; border: none; box-shadow: none;"
    "  min-height: 46px; margin: 0; padding-top: 0; padding-bottom: 0; }";

// The X11 window name, for task switchers and docks (the class is build::kWindowClass).
constexpr const char* kWindowName = "Nelm";

// A press on the title bar's empty band moves the window, as a title bar's does.
gboolean moveWindowFromTitleBar(GtkWidget* band, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWidget* window = gtk_widget_get_toplevel(band);
  if (!GTK_IS_WINDOW(window)) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// The transparent title bar with minimise and close only, in a band that takes presses for
// moving the window.
GtkWidget* newTitleBarBand() {
  GtkWidget* titleBar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(titleBar), ":minimize,close");
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(titleBar), gtk_label_new(""));
  gtk_style_context_add_class(gtk_widget_get_style_context(titleBar), "nelm-title-bar");
  GtkWidget* band = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(band), FALSE);
  gtk_container_add(GTK_CONTAINER(band), titleBar);
  gtk_widget_set_valign(band, GTK_ALIGN_START);
  g_signal_connect(band, "button-press-event", G_CALLBACK(moveWindowFromTitleBar), nullptr);
  gtk_widget_show_all(band);
  return band;
}

void logFontRegistration(const FontRegistrationResult& result) {
  char line[96];
  std::snprintf(line, sizeof line, "[Nelm] registered %lu/%lu bundled fonts", result.registered, result.found);
  Log::line(line);
}

}  // namespace

int AppDelegate::applicationMain(int argc, char** argv) {
  ScriptRuntime::prepareProcess();
  gdk_set_program_class(build::kWindowClass);
  GtkApplication* application = gtk_application_new(build::kAppId, G_APPLICATION_HANDLES_OPEN);
  int status;
  {
    AppDelegate delegate(application);
    status = g_application_run(G_APPLICATION(application), argc, argv);
  }
  g_object_unref(application);
  return status;
}

AppDelegate::AppDelegate(GtkApplication* application) : application_(application) {
  g_signal_connect(application_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<AppDelegate*>(self)->applicationDidFinishLaunching();
                   }), this);
  // A launch without addresses, here or in a second instance, brings the window back.
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<AppDelegate*>(self)->mbShow();
                   }), this);
}

AppDelegate::~AppDelegate() {
  extractorWatch_.reset();
  if (typingMonitor_) KeyEventMonitors::shared().removeMonitor(*typingMonitor_);
  keyMonitor_.reset();
  statusItem.reset();
  if (window) gtk_widget_destroy(GTK_WIDGET(window));
  runtime_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  // The application lives in the status area: it keeps running with no window shown.
  g_application_hold(G_APPLICATION(application_));
  // GTK has just taken the whole locale from the environment; libmpv refuses to create an engine
  // unless numbers are read and written the C way, so a user whose locale writes "0,5" would get
  // a silent player.
  std::setlocale(LC_NUMERIC, "C");
  resourcesDir_ = appResourcesDir();
  // The application's icon on every window (_NET_WM_ICON: task lists, switchers): from the icon
  // theme where it is installed, else from the resources' own icon folder (the build tree).
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), files::join(resourcesDir_, "icons").c_str());
  gtk_window_set_default_icon_name(build::kIconName);

  // 1. Fonts for this process.
  logFontRegistration(registerProcessFonts(resourcesDir_));
  // 2. Addresses opened by the desktop, the command line or a second launch.
  g_signal_connect(application_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                     static_cast<AppDelegate*>(self)->openURLs(files, count);
                   }),
                   this);
  // 3. and 4. The root component and its initial properties.
  rootComponentName_ = kRootComponentName;
  Value initialProperties = initialPropertiesFromSetting(std::getenv("NELM_URL"));
  // 6. The base launch (the framework needs no dependency provider here).
  launchScriptRuntime(initialProperties);
  // 7. to 9.
  configureWindowChrome();
  setupMenuBar();
  ExtractorUpdaterBridge::kickoffAtLaunch();
}

void AppDelegate::launchScriptRuntime(const Value& initialProperties) {
  runtime_ = std::make_unique<ScriptRuntime>(resourcesDir_, rootComponentName_, initialProperties);
  window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window, rootComponentName_.c_str());
  // The root view fills the window; the chrome lays the title bar over it.
  GtkWidget* content = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(content), runtime_->widget());
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show_all(content);
  g_signal_connect(window, "delete-event", G_CALLBACK(closeToStatusArea), this);
  ScriptRuntime* runtime = runtime_.get();
  keyMonitor_ = std::make_unique<GtkKeyMonitor>(window, [runtime](GtkWidget* focus) {
    // Until the page is up, what is typed is for its Search field to come (space and the
    // arrows too): the runtime holds it meanwhile.
    return focus == runtime->widget() && (runtime->isEditingInPage() || runtime->holdsTyping());
  });
  runtime_->holdTypingUntilEditing();
  // The shortcuts that send the typing to the page's Search field (Ctrl+K, Ctrl+4): the page
  // focuses the field once it has drawn its tab, and keys typed before that wait for it instead
  // of landing elsewhere (or being taken for Space's and L's shortcuts). This monitor comes
  // before the Shortcuts module's and passes every key on. (Not Ctrl+V: while keys are held the
  // page counts as editing, and Ctrl+V would then be passed on instead of shown as a shortcut.)
  typingMonitor_ = KeyEventMonitors::shared().addLocalMonitor(
      [runtime](const KeyDownEvent& event) -> std::optional<KeyDownEvent> {
        if (runtime->isEditingInPage() || !event.charactersIgnoringModifiers) return event;
        std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(event.charactersIgnoringModifiers->c_str(), -1),
                                                        g_free);
        auto match = lookUpShortcut(event.modifierFlags, lower ? lower.get() : "", event.keyCode);
        if (match && (match->action == "search" || match->action == "tabSearch")) {
          runtime->holdTypingUntilEditing();
        }
        return event;
      });
  // Where the page tells the user to put an extractor when there is none.
  runtime_->setHostGlobals([] { return Value{{"extractorPath", ExtractorTool::managedPath()}}; });
  // ... and hears when one is put there (by an update, the seeding run command, or by hand).
  extractorWatch_ = std::make_unique<PathWatch>(ExtractorTool::managedPath(),
                                                [runtime] { runtime->announceHostChange("extractor"); });
  runtime_->start();
}

gboolean AppDelegate::closeToStatusArea(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppDelegate*>(data);
  if (self->statusItem && self->statusItem->hostRegistered()) gtk_widget_hide(window);
  else gtk_window_iconify(GTK_WINDOW(window));
  return TRUE;
}

void AppDelegate::configureWindowChrome() {
  if (!window) return;
  GtkWidget* widget = GTK_WIDGET(window);

  // Content extends under the title bar: the window draws its own decorations but no title bar
  // of its own (its title bar widget is never shown), and an empty, transparent title bar lies
  // over the top of the page. The window's name is for task switchers only; no title is drawn.
  GtkWidget* noTitleBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(noTitleBar, TRUE);
  gtk_window_set_titlebar(window, noTitleBar);
  gtk_window_set_title(window, kWindowName);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "nelm-main");
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kChromeStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content && GTK_IS_OVERLAY(content)) gtk_overlay_add_overlay(GTK_OVERLAY(content), newTitleBarBand());
  GtkWidget* page = content && GTK_IS_BIN(content) ? gtk_bin_get_child(GTK_BIN(content)) : nullptr;
  if (page && WEBKIT_IS_WEB_VIEW(page)) {
    GdkRGBA background{250.0 / 255, 250.0 / 255, 247.0 / 255, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(page), &background);
  }

  // A fixed content size: no resizing, no maximising, no full screen.
  ContentSize size = contentSizeFromSetting(std::getenv("NELM_SIZE"));
  if (content) gtk_widget_set_size_request(content, size.width, size.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  if (std::getenv("NELM_PIN")) {
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
  }
  gtk_window_present(window);
}

void AppDelegate::openURLs(GFile** files, gint count) {
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri && runtime_) runtime_->openURL(uri);
    g_free(uri);
  }
  if (window) gtk_window_present(window);
}

}  // namespace nelm
