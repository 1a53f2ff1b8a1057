#pragma once
// Moves the X keyboard focus for the idle measurements: to the top-level window of a process (a
// focused text field's caret then blinks) or to nowhere (the window sits in the background, as
// it does while the user works in another application). Needs $DISPLAY.

#include <sys/types.h>

namespace nelm::bench {

// Focuses the first mapped top-level window whose _NET_WM_PID is `pid`; false when none.
bool focusWindowOf(pid_t pid);
// Takes the keyboard focus away from every window.
bool focusNowhere();

}  // namespace nelm::bench
