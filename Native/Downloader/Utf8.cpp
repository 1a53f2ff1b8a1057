#include "Native/Downloader/Utf8.h"

#include <glib.h>

namespace nelm {

bool isValidUtf8(std::string_view bytes) {
  // g_utf8_validate_len refuses NUL bytes, which are valid UTF-8: check the runs between them.
  while (!bytes.empty()) {
    size_t nul = bytes.find('\0');
    std::string_view run = bytes.substr(0, nul);
    if (!g_utf8_validate_len(run.data(), run.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return true;
}

}  // namespace nelm
