#include "DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

namespace nelm::bench {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

// The first 32-bit item of `window`'s property `property` of type `type`, when it has one.
std::optional<unsigned long> firstItemOf(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after, &raw) !=
      Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreer> data(raw);
  if (!data || format != 32 || count != 1) return std::nullopt;
  return *reinterpret_cast<unsigned long*>(data.get());
}

bool windowHasPid(Display* display, Window window, Atom pidAtom, pid_t pid) {
  auto value = firstItemOf(display, window, pidAtom, XA_CARDINAL);
  return value && static_cast<pid_t>(*value) == pid;
}

// The state a window manager keeps on a client window (WM_STATE: NormalState, IconicState), or
// WithdrawnState when it keeps none (no window manager, or a window it does not manage).
long managedState(Display* display, Window window) {
  Atom stateAtom = XInternAtom(display, "WM_STATE", False);
  return static_cast<long>(firstItemOf(display, window, stateAtom, stateAtom).value_or(WithdrawnState));
}

// The first window of `pid` (_NET_WM_PID) below `parent` that `wanted` accepts, searching the
// root's children and, under a window manager, the frames it puts around them; None when there is
// none.
template <class Wanted>
Window windowOf(Display* display, Window parent, pid_t pid, const Wanted& wanted, int depth = 0) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, grandparent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &grandparent, &children, &count)) return None;
  std::unique_ptr<Window, XFreer> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    if (windowHasPid(display, children[i], pidAtom, pid) && wanted(children[i])) return children[i];
  }
  if (depth >= 2) return None;
  for (unsigned int i = 0; i < count; ++i) {
    if (Window found = windowOf(display, children[i], pid, wanted, depth + 1); found != None) return found;
  }
  return None;
}

// The first mapped top-level window whose _NET_WM_PID is `pid`, or None.
Window mappedWindowOf(Display* display, pid_t pid) {
  return windowOf(display, DefaultRootWindow(display), pid, [&](Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  });
}

}  // namespace

bool focusWindowOf(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Window window = mappedWindowOf(display.get(), pid);
  if (window == None) return false;
  XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
  XSync(display.get(), False);
  return true;
}

bool closeWindowOf(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Window window = mappedWindowOf(display.get(), pid);
  if (window == None) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display.get(), window, False, NoEventMask, &event);
  XSync(display.get(), False);
  return true;
}

bool focusNowhere() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
  XSync(display.get(), False);
  return true;
}

bool minimiseWindowOf(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Window window = mappedWindowOf(display.get(), pid);
  if (window == None || !XIconifyWindow(display.get(), window, DefaultScreen(display.get()))) return false;
  XSync(display.get(), False);
  return true;
}

bool restoreWindowOf(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Window window = windowOf(display.get(), DefaultRootWindow(display.get()), pid,
                           [&](Window candidate) { return managedState(display.get(), candidate) == IconicState; });
  if (window == None) return false;
  XMapRaised(display.get(), window);  // an iconic window asks to be mapped: the window manager restores it
  XSync(display.get(), False);
  return true;
}

}  // namespace nelm::bench
