#include "XWindowTools.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>

namespace nelm::test {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Window parseWindow(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0)); }

}  // namespace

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
  if (!XGetWindowAttributes(display.get(), parseWindow(windowId), &attributes)) return false;
  return attributes.map_state == IsViewable;
}

std::optional<WindowSizeHints> windowSizeHints(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display.get(), parseWindow(windowId), &hints, &supplied)) return std::nullopt;
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
  return WindowSizeHints{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

std::optional<std::pair<int, int>> windowSize(const std::string& windowId) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), parseWindow(windowId), &attributes)) return std::nullopt;
  return std::make_pair(attributes.width, attributes.height);
}

}  // namespace nelm::test
