/*
 * Moves the X keyboard focus, opening and closing its own display connection on each call.
 * focusWindowOf looks only at the root's direct children, skips any that are not viewable, and
 * focuses the first whose _NET_WM_PID equals the given pid. Windows nested below those children
 * are not searched.
 */
#include "KeyboardFocus.h"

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
  // Matches only when the property holds exactly one 32-bit item. Xlib returns format-32 data as
  // longs, hence the unsigned long read.
  return data && format == 32 && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data.get())) == pid;
}

}  // namespace

bool focusWindowOf(pid_t pid) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display.get()), parent = 0, *children = nullptr;
  unsigned int count = 0;
  // On success XQueryTree writes the same root back into root.
  if (!XQueryTree(display.get(), root, &root, &parent, &children, &count)) return false;
  std::unique_ptr<Window, XFreer> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (!windowHasPid(display.get(), children[i], pidAtom, pid)) continue;
    XSetInputFocus(display.get(), children[i], RevertToPointerRoot, CurrentTime);
    // Waits until the server has processed the focus request before the connection closes and the
    // caller starts measuring.
    XSync(display.get(), False);
    return true;
  }
  return false;
}

bool focusNowhere() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  // With focus set to None, no window receives key events.
  XSetInputFocus(display.get(), None, RevertToNone, CurrentTime);
  XSync(display.get(), False);
  return true;
}

}  // namespace nelm::bench
