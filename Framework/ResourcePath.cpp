/*
 * Resolves a percent-encoded address path to a regular file inside a resources folder, and picks a
 * content type by file extension. resolveResourcePath splits the path at each "/" and decodes
 * every segment through decodeSegment. It refuses any empty, "." or ".." segment, then
 * canonicalises both the folder and the joined target. The target is accepted only when the
 * folder's components are a prefix of its own. resourceContentType looks up the lowercased
 * extension in a fixed table.
 */
#include "Framework/ResourcePath.h"

#include <glib.h>

#include <filesystem>
#include <map>
#include <algorithm>
#include <memory>
#include <string_view>

namespace nelm {

namespace {

// Percent-decodes `text`; nothing when an escape is invalid or decodes to NUL or "/".
std::optional<std::string> decodeSegment(std::string_view text) {
  std::unique_ptr<char, decltype(&g_free)> decoded(
      g_uri_unescape_segment(text.data(), text.data() + text.size(), "/"), g_free);
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

}  // namespace

std::optional<std::string> resolveResourcePath(const std::string& resourcesDir, const std::string& uriPath) {
  // Only absolute paths are accepted; "" and "a/b" yield nothing.
  if (uriPath.empty() || uriPath.front() != '/') return std::nullopt;
  std::filesystem::path relative;
  size_t start = 1;
  // Using "<=" gives a trailing "/" a final empty segment, so "/css/" or "//x" is refused. Trace
  // of "/a%20b/c.js": "a b" from 1–6, then "c.js" from 7–11, then start 12 ends the loop.
  while (start <= uriPath.size()) {
    size_t end = uriPath.find('/', start);
    if (end == std::string::npos) end = uriPath.size();
    auto segment = decodeSegment(std::string_view(uriPath).substr(start, end - start));
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    relative /= *segment;
    start = end + 1;
  }
  std::error_code ec;
  // The folder is canonicalised too, so that links in its own path do not break the prefix test
  // below.
  auto root = std::filesystem::canonical(resourcesDir, ec);
  if (ec) return std::nullopt;
  // This fails, and yields nothing, when the target does not exist.
  auto target = std::filesystem::canonical(root / relative, ec);
  if (ec || !std::filesystem::is_regular_file(target, ec)) return std::nullopt;
  // The comparison is by component, so root "/res" is no prefix of "/resources/x".
  auto [rootEnd, targetAt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (rootEnd != root.end()) return std::nullopt;  // a link led outside the folder
  return target.string();
}

std::string resourceContentType(const std::string& path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".jsbundle", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},      {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".woff2", "font/woff2"},
  };
  // For "a.tar.gz" this gives ".gz"; a name without an extension gives "", which falls to
  // octet-stream.
  auto extension = std::filesystem::path(path).extension().string();
  // "LOGO.PNG" becomes ".png", which maps to image/png.
  for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  auto it = types.find(extension);
  return it != types.end() ? it->second : "application/octet-stream";
}

}  // namespace nelm
