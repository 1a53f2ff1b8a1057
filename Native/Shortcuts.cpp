/*
 * The listener hooks set an atomic flag and queue installing or removing a local key-down monitor
 * on the main queue. The monitor hands each key-down to handleKeyDown, which lowercases the
 * characters and asks lookUpShortcut for the first row of the event's kind. A match either emits
 * an action and consumes the key, or, for rows that give way while text is edited, passes the key
 * on.
 */
#include "Native/Shortcuts.h"

#include <glib.h>

#include <array>
#include <memory>

#include "Framework/ModuleExportTable.h"
#include "Platform/Dispatch.h"

namespace nelm {

namespace {

struct ShortcutRow {
  // A row is tried only against events whose Command flag equals this field.
  bool command;
  const char* characters;  // null: the row tests the key code
  // A second accepted character, so both Command-K and Command-F give "search".
  const char* alsoCharacters;
  int keyCode;
  const char* action;
  bool passedOnWhileEditing;
};

// In test order.
constexpr std::array<ShortcutRow, 14> kShortcutTable{{
    {true, "v", nullptr, keycode::none, "paste", true},
    {true, "k", "f", keycode::none, "search", false},
    {true, "1", nullptr, keycode::none, "tabNow", false},
    {true, "2", nullptr, keycode::none, "tabQueue", false},
    {true, "3", nullptr, keycode::none, "tabLibrary", false},
    {true, "4", nullptr, keycode::none, "tabSearch", false},
    {true, nullptr, nullptr, keycode::rightArrow, "next", true},
    {true, nullptr, nullptr, keycode::leftArrow, "prev", true},
    {false, "l", nullptr, keycode::none, "like", true},
    {false, nullptr, nullptr, keycode::space, "toggle", true},
    {false, nullptr, nullptr, keycode::leftArrow, "seekBack", true},
    {false, nullptr, nullptr, keycode::rightArrow, "seekForward", true},
    {false, nullptr, nullptr, keycode::downArrow, "volumeDown", true},
    {false, nullptr, nullptr, keycode::upArrow, "volumeUp", true},
}};

bool rowMatches(const ShortcutRow& row, const std::string& lowerCharacters, int keyCode) {
  if (row.characters) {
    // A character row never looks at the key code, and a key-code row never looks at the
    // characters.
    return lowerCharacters == row.characters || (row.alsoCharacters && lowerCharacters == row.alsoCharacters);
  }
  return keyCode == row.keyCode;
}

std::string lowerCased(const std::optional<std::string>& characters) {
  if (!characters || characters->empty()) return {};
  // g_utf8_strdown lowercases the whole UTF-8 text, and the unique_ptr frees its copy with g_free.
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(characters->c_str(), -1), g_free);
  return lower ? std::string(lower.get()) : std::string();
}

bool containsTextIgnoringCase(const std::string& name) {
  std::string lower(name);
  // Lowering only ASCII is enough, because the test looks for the ASCII word "text".
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.find("text") != std::string::npos;
}

}  // namespace

std::optional<ShortcutMatch> lookUpShortcut(std::uint64_t modifierFlags, const std::string& lowerCharacters,
                                            int keyCode) {
  bool command = (modifierFlags & kCommandKeyMask) != 0;
  for (const auto& row : kShortcutTable) {
    if (row.command != command) continue;
    if (rowMatches(row, lowerCharacters, keyCode)) return ShortcutMatch{row.action, row.passedOnWhileEditing};
  }
  return std::nullopt;
}

std::vector<std::string> Shortcuts::eventNames() const { return {"onShortcut"}; }

void Shortcuts::firstListenerAdded() {
  hasListeners = true;
  // The captured shared pointer keeps the module alive until the queued call has run.
  auto self = std::static_pointer_cast<Shortcuts>(shared_from_this());
  MainQueue::async([self] { self->install(); });
}

void Shortcuts::lastListenerRemoved() {
  hasListeners = false;
  auto self = std::static_pointer_cast<Shortcuts>(shared_from_this());
  MainQueue::async([self] { self->removeMonitor(); });
}

void Shortcuts::install() {
  // A second install queued without a removal in between finds the monitor already there and does
  // nothing.
  if (monitor) return;
  // A weak capture keeps the monitor from holding the module alive. Once the module is gone, the
  // handler passes every key on.
  std::weak_ptr<UiModule> weakSelf = weak_from_this();
  monitor = KeyEventMonitors::shared().addLocalMonitor(
      [weakSelf](const KeyDownEvent& event) -> std::optional<KeyDownEvent> {
        auto self = std::static_pointer_cast<Shortcuts>(weakSelf.lock());
        if (!self) return event;
        return self->handleKeyDown(event);
      });
}

void Shortcuts::removeMonitor() {
  if (!monitor) return;
  KeyEventMonitors::shared().removeMonitor(*monitor);
  monitor.reset();
}

std::optional<KeyDownEvent> Shortcuts::handleKeyDown(const KeyDownEvent& event) {
  // Keys are passed on from the moment the last listener leaves, even before the queued removal of
  // the monitor has run.
  if (!hasListeners) return event;
  std::uint64_t flags = event.modifierFlags;
  std::string characters = lowerCased(event.charactersIgnoringModifiers);
  bool isEditing = editing();
  int keyCode = event.keyCode;

  auto match = lookUpShortcut(flags, characters, keyCode);
  if (!match) return event;
  // For example, Space while a text field is focused goes to the field, but Command-1 is still
  // consumed.
  if (match->passedOnWhileEditing && isEditing) return event;
  emitEvent("onShortcut", Value{{"action", match->action}});
  return std::nullopt;
}

bool Shortcuts::editing() const {
  auto responder = KeyEventMonitors::shared().keyWindowFirstResponder();
  if (!responder) return false;
  if (responder->isTextControl) return true;
  // A view whose class name contains "text" in any letter case also counts as editing.
  return responder->isView && containsTextIgnoringCase(responder->className);
}

const ModuleRegistration initialize_Shortcuts =
    ModuleRegistration::of<Shortcuts>("Shortcuts", ModuleExportTable{"", {}});

}  // namespace nelm
