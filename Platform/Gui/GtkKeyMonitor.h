#pragma once
// The key source for local key-down monitors (Platform/KeyEvents.h) in a GTK window: a
// key-press-event handler on the toplevel that runs before the focused widget and drops a key
// that a monitor consumed. Ctrl stands for Command; Space and the four arrow keys (main block
// and keypad) get the key codes 49, 123, 124, 125 and 126.
//
// A web view hands a key that its page did not handle back to the toplevel as the very same
// event; that second delivery is passed on without being judged again, so a shortcut fires at
// most once and a key the monitors passed on stays passed on.
//
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "Platform/KeyEvents.h"

namespace nelm {

// A GDK key press as a key-down event. Pure; any thread.
KeyDownEvent keyDownEventFrom(guint keyval, GdkModifierType state);

class GtkKeyMonitor {
 public:
  // Answers whether `focus` (a widget holding the GTK focus) is editing text inside itself, for
  // widgets such as a web view whose focus lives in their content.
  using ContentEditingProbe = std::function<bool(GtkWidget* focus)>;

  // Starts feeding the key presses of `window` to KeyEventMonitors::shared() and installs the
  // responder probe. `window` must outlive the monitor. Main thread.
  GtkKeyMonitor(GtkWindow* window, ContentEditingProbe contentEditing);
  // Disconnects and removes the probe. Main thread.
  ~GtkKeyMonitor();
  GtkKeyMonitor(const GtkKeyMonitor&) = delete;
  GtkKeyMonitor& operator=(const GtkKeyMonitor&) = delete;

 private:
  struct Delivery {
    guint32 time;
    guint16 hardwareKeycode;
    guint keyval;
    guint state;
    bool operator==(const Delivery&) const = default;
  };
  static gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  bool handle(GtkWindow* window, const GdkEventKey& event);
  std::optional<FirstResponder> firstResponder() const;

  GtkWindow* window_;
  gulong handlerId_ = 0;
  ContentEditingProbe contentEditing_;
  GtkWindow* keyWindow_ = nullptr;  // the window whose key is being judged
  std::optional<Delivery> lastPassedOn_;
};

}  // namespace nelm
