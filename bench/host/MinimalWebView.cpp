// The baseline for the host benchmark: a minimal WebKitGTK program that only loads the same
// script bundle in a bare page (with empty stand-ins for the script-side API) in a window of the
// same size, and appends the line {"kind":"started"} to the file given as its second argument
// once the bundle has run.
//
// usage: bench-host-minimal-webview RESOURCES_DIR REPORT_FILE [--sandbox]
// --sandbox runs the web content in WebKit's sandbox, as the application does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.NativeModules = new Proxy({}, { get: () => new Proxy({}, { get: () => () => Promise.resolve(null) }) });
window.NativeEventEmitter = class { addListener() { return { remove() {} }; } };
window.Linking = { getInitialURL: () => Promise.resolve(null), addEventListener: () => ({ remove() {} }) };
window.AppRegistry = { registerComponent(name, factory) { window.nelmComponent = factory; return name; } };
window.nelmProbeFinish = () => {};
</script><script src="main.jsbundle"></script></head><body><script>
try { if (window.nelmComponent) window.nelmComponent()({}, document.body); } finally {
  window.webkit.messageHandlers.bench.postMessage(window.nelmComponent ? "started" : "no bundle"); }
</script></body></html>)";

void onStarted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer reportPath) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  bool started = std::string(text) == "started";
  g_free(text);
  if (!started) {
    std::fprintf(stderr, "the page could not load main.jsbundle\n");
    return;
  }
  if (FILE* report = std::fopen(static_cast<const char*>(reportPath), "a")) {
    std::fputs("{\"kind\":\"started\"}\n", report);
    std::fclose(report);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool sandbox = argc == 4 && std::string(argv[3]) == "--sandbox";
  if (argc != 3 && !sandbox) {
    std::fprintf(stderr, "usage: bench-host-minimal-webview RESOURCES_DIR REPORT_FILE [--sandbox]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  if (sandbox) {
    // The page and its bundle come from the resources folder, which the sandbox must let it read.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    webkit_web_context_add_path_to_sandbox(webkit_web_context_get_default(), argv[1], TRUE);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onStarted), argv[2]);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string base = std::string("file://") + argv[1] + "/";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, base.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
