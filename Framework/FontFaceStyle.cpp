/*
 * Builds the @font-face stylesheet text. Each path is cut to its file name, which gives both the
 * family (less a trailing ".ttf") and a percent-encoded relative source, and both are quoted as
 * CSS strings.
 */
#include "Framework/FontFaceStyle.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace nelm {

namespace {

// A CSS string literal: quotes, backslashes and control characters written as escapes.
std::string cssString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // The escape is the hex code plus a space, which ends the escape: a quote (0x22) becomes \22
    // and a newline becomes \a.
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%x ", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string fontFaceStyle(const std::vector<std::string>& fontPaths) {
  static constexpr std::string_view kExtension = ".ttf";
  std::string style;
  for (const auto& path : fontPaths) {
    std::string file = baseName(path);
    // The match is case-sensitive, so "Font.TTF" keeps its whole name as the family.
    std::string family = file.ends_with(kExtension) ? file.substr(0, file.size() - kExtension.size()) : file;
    // Every character but the unreserved ones is percent-encoded, so "My Font.ttf" becomes
    // "My%20Font.ttf"; g_free releases the result.
    std::unique_ptr<char, decltype(&g_free)> address(g_uri_escape_string(file.c_str(), nullptr, FALSE), g_free);
    style += "@font-face { font-family: " + cssString(family) + "; src: url(" + cssString(address.get()) +
             ") format(\"truetype\"); }\n";
  }
  return style;
}

}  // namespace nelm
