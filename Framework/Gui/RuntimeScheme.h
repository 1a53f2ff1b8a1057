#pragma once
// The runtime's own URI scheme, "nelm-app": serves the HTML shell built into the binary at
// "nelm-app://main/", a stylesheet "nelm-app://main/fonts.css" with one @font-face rule per
// "*.ttf" file at the top of the resources folder (see FontFaceStyle.h), and every other path from
// the resources folder (main.jsbundle among them). Nothing outside the folder is ever served.

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace nelm {

class RuntimeScheme {
 public:
  static constexpr const char* kName = "nelm-app";
  static constexpr const char* kPageOrigin = "nelm-app://main";
  static constexpr const char* kShellAddress = "nelm-app://main/";

  // Registers the scheme on `context`, which then owns what it needs to serve requests (they are
  // answered on the main thread while the context lives). Also marks the scheme secure.
  static void registerOn(WebKitWebContext* context, std::string resourcesDir);

  // A text file built into the binary (the shell "index.html", the page bridge "bridge.js").
  // Aborts when it is missing: that is a broken build, not a run-time condition.
  static std::string builtInText(const std::string& name);
};

}  // namespace nelm
