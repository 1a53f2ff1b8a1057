/*
 * Lists the folder's top-level ".ttf" files and adds each one to fontconfig's current
 * configuration as an application font, counting the files found and the files it accepted.
 */
#include "Platform/ProcessFonts.h"

#include <fontconfig/fontconfig.h>

#include "Platform/Files.h"

namespace nelm {

std::vector<std::string> bundledFontFiles(const std::string& folder) {
  static constexpr std::string_view kExtension = ".ttf";
  std::vector<std::string> fonts;
  for (const auto& name : files::listDirectory(folder)) {
    // A name that is only ".ttf" is skipped; the match is case-sensitive, so "A.TTF" is not taken.
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
    std::string path = files::join(folder, name);
    if (files::isDirectory(path)) continue;
    fonts.push_back(std::move(path));
  }
  return fonts;
}

FontRegistrationResult registerProcessFonts(const std::string& folder) {
  FontRegistrationResult result;
  auto fonts = bundledFontFiles(folder);
  result.found = fonts.size();
  // With no fonts, fontconfig is never touched.
  if (fonts.empty()) return result;
  FcConfig* config = FcConfigGetCurrent();  // owned by fontconfig; initialises it when needed
  for (const auto& path : fonts) {
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) ++result.registered;
  }
  return result;
}

}  // namespace nelm
