#include "DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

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

bool windowHasPid(Display* display, Window window, Atom pidAtom, pid_t pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &raw) !=
      Success) {
    return false;
  }
  std::unique_ptr<unsigned char, XFreer> data(raw);
  return data && format == 32 && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data.get())) == pid;
}

// The first mapped top-level window whose _NET_WM_PID is `pid`, or None.
Window mappedWindowOf(Display* display, pid_t pid) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  std::unique_ptr<Window, XFreer> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (windowHasPid(display, children[i], pidAtom, pid)) return children[i];
  }
  return None;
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

}  // namespace nelm::bench
