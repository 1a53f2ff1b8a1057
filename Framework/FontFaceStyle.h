#pragma once
// The stylesheet that hands the application's bundled fonts to the page. Fonts registered with
// fontconfig serve GTK in this process only; the page is drawn by WebKit's web process, which
// gets them as web fonts from our scheme instead.

#include <string>
#include <vector>

namespace nelm {

// One @font-face rule per file of `fontPaths`, in order: the family is the file's name without
// its ".ttf" extension ("DejaVuSansMono.ttf" gives "DejaVuSansMono"), its source that file at
// the page's own origin (a relative address, percent-encoded). Names are escaped so that no file
// name can end its rule early. Pure function; any thread.
std::string fontFaceStyle(const std::vector<std::string>& fontPaths);

}  // namespace nelm
