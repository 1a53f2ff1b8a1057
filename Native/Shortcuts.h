#pragma once
// The native module Shortcuts: key presses inside the application become named shortcut events
// ("onShortcut" with {"action": name}) for the script UI. No methods.
//
// While the script UI listens, a local key-down monitor (Platform/KeyEvents.h) judges every
// key-down of the application against a fixed table of fourteen shortcuts, sends the action of
// the first matching row and consumes the key; any other key goes on to the focused control.
// While text is being edited, nine rows pass the key on instead.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Framework/UiModule.h"
#include "Platform/KeyEvents.h"

namespace nelm {

// One row of the shortcut table that matched a key-down.
struct ShortcutMatch {
  std::string action;
  bool passedOnWhileEditing = false;
};

// The table lookup: the first row of the event's kind (Command rows when the Command flag is
// set, the others when not) whose characters equal `lowerCharacters` or whose key code equals
// `keyCode`. Pure; any thread.
std::optional<ShortcutMatch> lookUpShortcut(std::uint64_t modifierFlags, const std::string& lowerCharacters,
                                            int keyCode);

class Shortcuts : public EventModule {
 public:
  // Created on the main thread.
  static bool needsMainThreadSetup() { return true; }

  Shortcuts() = default;
  // Releases the monitor's token without removing the monitor: the handler then finds the
  // module gone and passes every key on.
  ~Shortcuts() override = default;

  // {"onShortcut"}.
  std::vector<std::string> eventNames() const override;

 protected:
  // Run on the thread that delivers listener registrations: set or clear hasListeners at once,
  // then queue the install (first) or the removal (last) of the monitor to the main queue, in
  // hook order. They never block.
  void firstListenerAdded() override;
  void lastListenerRemoved() override;

 private:
  // Main thread: installs the key-down monitor unless one is installed.
  void install();
  // Main thread: removes the installed monitor, if any.
  void removeMonitor();
  // Main thread: the monitor's handler; gives back the event to pass it on, nothing to consume it.
  // Sends "onShortcut" from the main thread for a handled key.
  std::optional<KeyDownEvent> handleKeyDown(const KeyDownEvent& event);
  // Main thread: whether the key window's focused control is editing text.
  bool editing() const;

  // Main thread only.
  std::optional<KeyEventMonitors::Token> monitor;
  std::atomic<bool> hasListeners{false};
};

}  // namespace nelm
