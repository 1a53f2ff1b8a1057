/*
 * Answers each nelm-app request. A URI that fails to parse or has any host but "main" gets not
 * found. The root and /index.html get the built-in shell, /fonts.css is generated, and any other
 * path goes through resolveResourcePath into the resources folder. Each answer is a memory stream
 * over a GBytes that the branch unreferences after finishing the request. The folder name lives in
 * a SchemeState that WebKit holds for the scheme and frees through deleteState.
 */
#include "Framework/Gui/RuntimeScheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Framework/FontFaceStyle.h"
#include "Framework/ResourcePath.h"
#include "Platform/GObjectRef.h"
#include "Platform/ProcessFonts.h"

namespace nelm {

namespace {

constexpr const char* kBuiltInPrefix = "/io/nelmplayer/runtime/";
// Made on every request from the fonts at the top of the resources folder.
constexpr const char* kFontStylePath = "/fonts.css";

struct SchemeState {
  std::string resourcesDir;
};

GBytes* lookupBuiltIn(const std::string& name) {
  // Built-in names sit under the fixed prefix, so "index.html" is looked up as
  // /io/nelmplayer/runtime/index.html; the result is null when it is absent.
  return g_resources_lookup_data((kBuiltInPrefix + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void finishNotFound(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finishWithBytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& contentType) {
  // The stream takes its own reference to the bytes, so callers may drop theirs as soon as this
  // returns.
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_content_type(response.get(), contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<const SchemeState*>(data);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
  if (!uri || g_strcmp0(g_uri_get_host(uri.get()), "main") != 0) return finishNotFound(request);
  std::string path = g_uri_get_path(uri.get());
  if (path.empty() || path == "/" || path == "/index.html") {
    GBytes* shell = lookupBuiltIn("index.html");
    if (!shell) return finishNotFound(request);
    finishWithBytes(request, shell, "text/html");
    g_bytes_unref(shell);
    return;
  }
  if (path == kFontStylePath) {
    // The stylesheet is rebuilt on every request, so the fonts listed are those in the folder at
    // that moment.
    std::string style = fontFaceStyle(bundledFontFiles(state.resourcesDir));
    GBytes* bytes = g_bytes_new(style.data(), style.size());
    finishWithBytes(request, bytes, "text/css");
    g_bytes_unref(bytes);
    return;
  }
  auto file = resolveResourcePath(state.resourcesDir, path);
  gchar* contents = nullptr;
  gsize length = 0;
  // A path that resolveResourcePath refuses and a file that cannot be read both end as not found.
  if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) return finishNotFound(request);
  // g_bytes_new_take takes ownership of contents, so the buffer is freed with the bytes.
  GBytes* bytes = g_bytes_new_take(contents, length);
  finishWithBytes(request, bytes, resourceContentType(*file));
  g_bytes_unref(bytes);
}

// The temporary unique_ptr deletes the state as soon as it is built.
void deleteState(gpointer data) { std::unique_ptr<SchemeState>{static_cast<SchemeState*>(data)}; }

}  // namespace

void RuntimeScheme::registerOn(WebKitWebContext* context, std::string resourcesDir) {
  auto state = std::make_unique<SchemeState>(SchemeState{std::move(resourcesDir)});
  // release() hands the state to WebKit, which frees it through deleteState.
  webkit_web_context_register_uri_scheme(context, kName, serve, state.release(), deleteState);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure makes its pages secure contexts, as https pages are.
  webkit_security_manager_register_uri_scheme_as_secure(security, kName);
}

std::string RuntimeScheme::builtInText(const std::string& name) {
  GBytes* bytes = lookupBuiltIn(name);
  if (!bytes) {
    std::fprintf(stderr, "NelmPlayer: built-in resource %s is missing\n", name.c_str());
    std::abort();
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The text is copied out so that the bytes can be released before returning.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace nelm
