#include "AppDelegate.h"

#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "BuildConfig.h"
#include "Platform/AppResources.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/Log.h"
#include "Platform/ProcessFonts.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/Player/MpvLibrary.h"

namespace nelm {

namespace {

constexpr const char* kRootComponentName = "NelmPlayer";

// The window's background, rgb(250, 250, 247), also behind a transparent, flat title bar.
constexpr const char* kChromeStyle =
    "window.nelm-main, window.nelm-main headerbar.titlebar {"
    "  background: rgb(250, 250, 247); border: none; box-shadow: none; }";

void logFontRegistration(const FontRegistrationResult& result) {
  char line[96];
  std::snprintf(line, sizeof line, "[Nelm] registered %lu/%lu bundled fonts", result.registered, result.found);
  Log::line(line);
}

}  // namespace

int AppDelegate::applicationMain(int argc, char** argv) {
  ScriptRuntime::prepareProcess();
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
  gtk_container_add(GTK_CONTAINER(window), runtime_->widget());
  gtk_widget_show(runtime_->widget());
  g_signal_connect(window, "delete-event", G_CALLBACK(hideInsteadOfClosing), this);
  ScriptRuntime* runtime = runtime_.get();
  keyMonitor_ = std::make_unique<GtkKeyMonitor>(window, [runtime](GtkWidget* focus) {
    return focus == runtime->widget() && runtime->isEditingInPage();
  });
  // The audio engine's ~120 libraries load on a pool thread once the page has started, before it
  // first reaches for the player. Not earlier: the dynamic loader has one lock, and the window
  // and the web view load libraries of their own while they start. Only the first instance
  // gets here, so a second launch that hands over its addresses never waits for them.
  runtime_->setApplicationStartedHandler([] { player::preloadMpvLibrary(); });
  runtime_->start();
}

gboolean AppDelegate::hideInsteadOfClosing(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

void AppDelegate::configureWindowChrome() {
  if (!window) return;
  GtkWidget* widget = GTK_WIDGET(window);

  // Content under an empty, flat title bar in the window's own colour.
  GtkWidget* titleBar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(titleBar), ":minimize,close");
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(titleBar), gtk_label_new(""));
  gtk_widget_show_all(titleBar);
  gtk_window_set_titlebar(window, titleBar);
  gtk_window_set_title(window, "");
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "nelm-main");
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kChromeStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content && WEBKIT_IS_WEB_VIEW(content)) {
    GdkRGBA background{250.0 / 255, 250.0 / 255, 247.0 / 255, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(content), &background);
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
