// What interrupted work of this system left in its folders: temporary files of atomic writes,
// downloads cut off before the installer's clean-up, rollback copies. Removed by name pattern,
// age and lock, never anything else.

#include <glib.h>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/AppData.h"
#include "Platform/Files.h"

namespace nelm {

namespace {

// The text form of a UUID, as freshUUIDString writes it (GLib also takes lower case).
bool isUUIDText(std::string_view text) { return g_uuid_string_is_valid(std::string(text).c_str()); }

// Strips the ".part-XXXXXX" that a download in progress adds to its target's name.
std::string_view withoutPartSuffix(std::string_view name) {
  constexpr std::string_view kPart = ".part-";
  if (!files::endsWithTemporaryMarker(name, kPart)) return name;
  return name.substr(0, name.size() - kPart.size() - 6);
}

}  // namespace

bool ExtractorUpdater::isUpdaterTemporary(std::string_view name) {
  name = withoutPartSuffix(name);
  constexpr std::string_view kRollback = "yt-dlp.rollback.";
  if (name.starts_with(kRollback)) return isUUIDText(name.substr(kRollback.size()));
  constexpr std::string_view kDownload = ".download.";
  const auto at = name.rfind(kDownload);
  return at != std::string_view::npos && at > 0 && isUUIDText(name.substr(at + kDownload.size()));
}

void ExtractorUpdater::removeOwnLeftovers() {
  const auto atomicWrite = [](std::string_view name) { return files::isAtomicWriteTemporary(name); };
  files::removeLeftovers(appDataDir(), atomicWrite, kLeftoverAge);
  files::removeLeftovers(binDir(), atomicWrite, kLeftoverAge);
  files::removeLeftovers(
      tmpDir(), [](std::string_view name) { return files::isAtomicWriteTemporary(name) || isUpdaterTemporary(name); },
      kLeftoverAge);
}

}  // namespace nelm
