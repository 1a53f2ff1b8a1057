#pragma once
// Local key-down monitors: the application's own key-down events, seen before the focused
// control gets them (the stand-in for a local key-down event monitor).
//
// The GUI's key source (Platform/Gui/GtkKeyMonitor) hands every key-down of the main window to
// dispatch() and drops the key when a monitor consumed it; headless tests call dispatch()
// themselves. Everything here runs on the main thread only and holds no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace nelm {

// Modifier flags of a key-down event. Ctrl on a PC keyboard stands for Command.
inline constexpr std::uint64_t kShiftKeyMask = 1ull << 17;
inline constexpr std::uint64_t kControlKeyMask = 1ull << 18;
inline constexpr std::uint64_t kOptionKeyMask = 1ull << 19;
inline constexpr std::uint64_t kCommandKeyMask = 1ull << 20;

// The virtual key codes a key source gives for the keys it maps; every other key has kNoKeyCode.
namespace keycode {
inline constexpr int space = 49;
inline constexpr int leftArrow = 123;
inline constexpr int rightArrow = 124;
inline constexpr int downArrow = 125;
inline constexpr int upArrow = 126;
inline constexpr int none = -1;
}  // namespace keycode

struct KeyDownEvent {
  std::uint64_t modifierFlags = 0;
  // The characters the key produces with modifiers other than Shift ignored; none for keys that
  // produce no character (arrows, function keys).
  std::optional<std::string> charactersIgnoringModifiers;
  int keyCode = keycode::none;
};

// The control that has keyboard focus in the key window.
struct FirstResponder {
  bool isTextControl = false;  // an editable text widget, or an editable element in the page
  bool isView = false;         // a widget of any kind
  std::string className;       // its type name
};

class KeyEventMonitors {
 public:
  // Gives back the event to pass it on, or nothing to consume it.
  using Handler = std::function<std::optional<KeyDownEvent>(const KeyDownEvent&)>;
  using Token = std::uint64_t;
  // Answers the focused control of the key window; nothing when there is no key window or it
  // has no focus.
  using ResponderProbe = std::function<std::optional<FirstResponder>()>;

  // The process's monitors. Main thread only.
  static KeyEventMonitors& shared();

  // Installs `handler` for key-down events; returns its token (never 0). Main thread, no block.
  Token addLocalMonitor(Handler handler);
  // Removes the monitor of `token`; an unknown token changes nothing. Main thread, no block.
  void removeMonitor(Token token);
  int monitorCount() const { return static_cast<int>(monitors_.size()); }

  // Key source side, main thread: runs the monitors in the order they were installed, each on
  // what the one before gave back; nothing when one of them consumed the event.
  std::optional<KeyDownEvent> dispatch(KeyDownEvent event);

  // Key source side, main thread: how to find the focused control; replaces any earlier probe.
  void setResponderProbe(ResponderProbe probe);
  // The key window's focused control, asked through the probe; nothing without a probe.
  std::optional<FirstResponder> keyWindowFirstResponder() const;

 private:
  Token nextToken_ = 1;
  std::map<Token, std::shared_ptr<Handler>> monitors_;
  ResponderProbe probe_;
};

}  // namespace nelm
