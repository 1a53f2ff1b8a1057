#pragma once
// The X top-level window of a process, as the benchmarks move it: keyboard focus to the window (a
// focused text field's caret then blinks) or to nowhere (the window sits in the background, as
// it does while the user works in another application), and closing it as the user's close
// button does. Needs $DISPLAY.

#include <sys/types.h>

namespace nelm::bench {

// Focuses the first mapped top-level window whose _NET_WM_PID is `pid`; false when none.
bool focusWindowOf(pid_t pid);
// Takes the keyboard focus away from every window.
bool focusNowhere();
// Asks the first mapped top-level window of `pid` to close (WM_DELETE_WINDOW, what a window
// manager sends for the close button); false when there is none.
bool closeWindowOf(pid_t pid);

}  // namespace nelm::bench
