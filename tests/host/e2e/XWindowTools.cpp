/*
 * Each function opens its own connection to $DISPLAY, queries or acts on the window named by a
 * string id, and closes the connection on return through DisplayPtr. No state is kept between
 * calls. A failed connection or query gives false, nothing or an empty list.
 */
#include "XWindowTools.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>

namespace nelm::test {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// Base 0 accepts "0x1a00003" as hex as well as decimal text; an unparsable id becomes 0.
Window parseWindow(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0)); }

}  // namespace

// Sends WM_PROTOCOLS/WM_DELETE_WINDOW as a window manager's close button does. XSync flushes the
// request before the connection closes, and true only means it was sent.
bool requestWindowClose(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = parseWindow(windowId);
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display.get(), event.xclient.window, False, NoEventMask, &event);
  XSync(display.get(), False);
  return true;
}

bool windowViewable(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  XWindowAttributes attributes{};
  // IsViewable needs the window and every ancestor mapped.
  if (!XGetWindowAttributes(display.get(), parseWindow(windowId), &attributes)) return false;
  return attributes.map_state == IsViewable;
}

std::optional<WindowSizeHints> windowSizeHints(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display.get(), parseWindow(windowId), &hints, &supplied)) return std::nullopt;
  // Both a minimum and a maximum size must be set, or nothing is returned.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
  return WindowSizeHints{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

std::vector<WindowIcon> windowIcons(const std::string& windowId) {
  std::vector<WindowIcon> icons;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return icons;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(display.get(), "_NET_WM_ICON", False);
  // A length of 1 << 24 longs asks for the whole property in one read.
  if (XGetWindowProperty(display.get(), parseWindow(windowId), property, 0, 1L << 24, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success) {
    return icons;
  }
  if (data && format == 32) {
    // Format 32 arrives as longs, whatever their width.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Icons are laid out as width, height, then width*height ARGB values. After a 16x16 icon (2 +
    // 256 values), the next starts at index 258.
    for (unsigned long at = 0; at + 2 <= count;) {
      WindowIcon icon{static_cast<int>(values[at]), static_cast<int>(values[at + 1]), {}};
      unsigned long pixels = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
      at += 2;
      // A zero-sized or truncated icon ends parsing; the icons read before it are kept.
      if (pixels == 0 || at + pixels > count) break;
      icon.argb.assign(values + at, values + at + pixels);
      at += pixels;
      icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  return icons;
}

std::optional<std::pair<int, int>> windowSize(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), parseWindow(windowId), &attributes)) return std::nullopt;
  return std::make_pair(attributes.width, attributes.height);
}

std::optional<unsigned long> windowPixel(const std::string& windowId, int x, int y) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  Window window = parseWindow(windowId);
  XWindowAttributes attributes{};
  // Unmapped windows and points outside the window give nothing.
  if (!XGetWindowAttributes(display.get(), window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) return std::nullopt;
  ImagePtr image(XGetImage(display.get(), window, x, y, 1, 1, AllPlanes, ZPixmap));
  if (!image) return std::nullopt;
  XColor colour{};
  colour.pixel = XGetPixel(image.get(), 0, 0);
  XQueryColor(display.get(), attributes.colormap, &colour);
  // XColor channels are 16-bit, so their top bytes are packed as 0xRRGGBB: red 0xFFFF, green
  // 0x8000 and blue 0 give 0xFF8000.
  return ((colour.red >> 8) << 16) | ((colour.green >> 8) << 8) | (colour.blue >> 8);
}

}  // namespace nelm::test
