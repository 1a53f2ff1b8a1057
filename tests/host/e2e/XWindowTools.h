#pragma once
// Small X11 helpers for the end-to-end tests (the display is the test's Xvfb).

#include <optional>
#include <string>
#include <vector>

namespace nelm::test {

// One picture of _NET_WM_ICON: non-premultiplied 0xAARRGGBB pixels, row by row.
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<unsigned long> argb;
};

struct WindowSizeHints {
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// Asks the window to close as a window manager would (WM_DELETE_WINDOW); false without a display.
bool requestWindowClose(const std::string& windowId);
// True while the window is mapped and viewable.
bool windowViewable(const std::string& windowId);
// The minimum and maximum size the window asks for (WM_NORMAL_HINTS), when it gives both.
std::optional<WindowSizeHints> windowSizeHints(const std::string& windowId);
// The pictures the window offers task lists and switchers (_NET_WM_ICON), in its order; empty
// when it offers none.
std::vector<WindowIcon> windowIcons(const std::string& windowId);
// The window's width and height.
std::optional<std::pair<int, int>> windowSize(const std::string& windowId);
// The colour shown at (x, y) in the window, as 0xRRGGBB; nothing when the window is not
// viewable or the point lies outside it.
std::optional<unsigned long> windowPixel(const std::string& windowId, int x, int y);

}  // namespace nelm::test
