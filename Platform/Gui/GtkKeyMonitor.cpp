/*
 * Turns GDK key presses on one toplevel into key-down events for the shared monitors, and tells
 * them which widget holds the focus. The constructor connects the key-press handler and installs
 * the responder probe, and the destructor removes both. While the monitors run, handle records the
 * window being judged so the probe reports that window. It also remembers the last key it passed
 * on, so the same delivery handed back by a web view is not judged twice.
 */
#include "Platform/Gui/GtkKeyMonitor.h"

#include <string>

namespace nelm {

namespace {

int keyCodeOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return keycode::space;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return keycode::leftArrow;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return keycode::rightArrow;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return keycode::downArrow;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return keycode::upArrow;
    default:
      return keycode::none;
  }
}

// The first toplevel that GTK reports active, or null when none is; only the list itself is freed.
GtkWindow* activeToplevel() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) {
      active = GTK_WINDOW(item->data);
      break;
    }
  }
  g_list_free(toplevels);
  return active;
}

}  // namespace

KeyDownEvent keyDownEventFrom(guint keyval, GdkModifierType state) {
  KeyDownEvent event;
  // Ctrl sets the Command flag and Alt (MOD1) sets the Option flag.
  if (state & GDK_SHIFT_MASK) event.modifierFlags |= kShiftKeyMask;
  if (state & GDK_CONTROL_MASK) event.modifierFlags |= kCommandKeyMask;
  if (state & GDK_MOD1_MASK) event.modifierFlags |= kOptionKeyMask;
  // A key with no Unicode character, such as an arrow, leaves charactersIgnoringModifiers empty;
  // any other key stores its UTF-8 form, at most 6 bytes, which fits the 8-byte buffer.
  gunichar character = gdk_keyval_to_unicode(keyval);
  if (character != 0) {
    char utf8[8] = {};
    int length = g_unichar_to_utf8(character, utf8);
    event.charactersIgnoringModifiers = std::string(utf8, static_cast<size_t>(length));
  }
  event.keyCode = keyCodeOf(keyval);
  return event;
}

GtkKeyMonitor::GtkKeyMonitor(GtkWindow* window, ContentEditingProbe contentEditing)
    : window_(window), contentEditing_(std::move(contentEditing)) {
  handlerId_ = g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
  // The probe captures this, so the destructor must clear it before the monitor is gone.
  KeyEventMonitors::shared().setResponderProbe([this] { return firstResponder(); });
}

GtkKeyMonitor::~GtkKeyMonitor() {
  KeyEventMonitors::shared().setResponderProbe(nullptr);
  g_signal_handler_disconnect(window_, handlerId_);
}

gboolean GtkKeyMonitor::onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  return static_cast<GtkKeyMonitor*>(self)->handle(GTK_WINDOW(widget), *event) ? TRUE : FALSE;
}

bool GtkKeyMonitor::handle(GtkWindow* window, const GdkEventKey& event) {
  // Two deliveries count as the same event only when all four fields match.
  Delivery delivery{event.time, event.hardware_keycode, event.keyval, event.state};
  if (lastPassedOn_ && *lastPassedOn_ == delivery) {
    // The focused web view gives back a key its page did not handle: already judged.
    lastPassedOn_.reset();
    return false;
  }
  lastPassedOn_.reset();
  // keyWindow_ is set only while dispatching, so that firstResponder, called by monitors from
  // within dispatch, reports this window rather than the active one.
  keyWindow_ = window;
  auto passed = KeyEventMonitors::shared().dispatch(
      keyDownEventFrom(event.keyval, static_cast<GdkModifierType>(event.state)));
  keyWindow_ = nullptr;
  // A consumed key returns TRUE, which stops GTK from giving it to the focused widget; a key
  // passed on is remembered for its possible second delivery.
  if (!passed) return true;
  lastPassedOn_ = delivery;
  return false;
}

std::optional<FirstResponder> GtkKeyMonitor::firstResponder() const {
  // The window receiving the key is the key window; outside a key press, the active one.
  GtkWindow* keyWindow = keyWindow_ ? keyWindow_ : activeToplevel();
  if (!keyWindow) return std::nullopt;
  GtkWidget* focus = gtk_window_get_focus(keyWindow);
  if (!focus) return std::nullopt;
  FirstResponder responder;
  responder.isView = true;
  responder.className = G_OBJECT_TYPE_NAME(focus);
  // A widget counts as a text control when GTK knows it as editable or as a text view, or when the
  // caller's probe says its content is editing text.
  responder.isTextControl = GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus) ||
                            (contentEditing_ && contentEditing_(focus));
  return responder;
}

}  // namespace nelm
