#pragma once
// The engine library, loaded when the first player needs it rather than when the process starts:
// libmpv brings over a hundred shared libraries of its own, which would delay every launch before
// the window could appear and, with the engine's threads, cost memory for as long as nothing is
// played. The reference UI first reaches for the player when the user first plays something.

#include <mpv/client.h>

namespace nelm::player {

// The entry points of libmpv the audio module uses.
struct MpvFunctions {
  decltype(&::mpv_create) create;
  decltype(&::mpv_initialize) initialize;
  decltype(&::mpv_terminate_destroy) terminateDestroy;
  decltype(&::mpv_set_option_string) setOptionString;
  decltype(&::mpv_set_property) setProperty;
  decltype(&::mpv_set_property_async) setPropertyAsync;
  decltype(&::mpv_get_property) getProperty;
  decltype(&::mpv_command) command;
  decltype(&::mpv_command_ret) commandRet;
  decltype(&::mpv_free_node_contents) freeNodeContents;
  decltype(&::mpv_observe_property) observeProperty;
  decltype(&::mpv_unobserve_property) unobserveProperty;
  decltype(&::mpv_wait_event) waitEvent;
  decltype(&::mpv_error_string) errorString;
};

// Loads the library (the major version this program was built against) on the first call; later
// calls, on any thread, wait for that load and return the same table. Null when the library or
// one of its functions cannot be found. The library stays loaded until the process ends.
const MpvFunctions* mpvFunctions();

}  // namespace nelm::player
