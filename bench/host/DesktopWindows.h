#pragma once
// The X top-level window of a process, as the benchmarks move it: keyboard focus to the window (a
// focused text field's caret then blinks) or to nowhere (the window sits in the background, as
// it does while the user works in another application), minimising and restoring it, and closing
// it as the user's close button does. Needs $DISPLAY; the windows are found with or without a
// window manager's frames around them.

#include <sys/types.h>

namespace nelm::bench {

// Focuses the first mapped top-level window whose _NET_WM_PID is `pid`; false when none.
bool focusWindowOf(pid_t pid);
// Takes the keyboard focus away from every window.
bool focusNowhere();
// Asks the first mapped top-level window of `pid` to close (WM_DELETE_WINDOW, what a window
// manager sends for the close button); false when there is none.
bool closeWindowOf(pid_t pid);
// Asks the window manager to minimise the first mapped top-level window of `pid` (what its minimise
// button does); false when there is none. Needs a window manager on the display.
bool minimiseWindowOf(pid_t pid);
// Asks the window manager to restore the minimised window of `pid`; false when there is none.
bool restoreWindowOf(pid_t pid);

}  // namespace nelm::bench
