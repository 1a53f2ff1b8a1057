/*
 * Tests how GDK key presses become KeyDownEvents, and how a GtkKeyMonitor on a real window runs
 * them through the shared KeyEventMonitors before GTK's own key handling. The first test checks
 * only the mapping function keyDownEventFrom. The window fixture builds a window holding an entry,
 * a button and a focusable drawing area, attaches the monitor to it, and registers a local monitor
 * that counts every key it judges and consumes "x". Each window test then delivers presses through
 * gtk_widget_event and checks entry text, judge counts and the first responder that the monitors
 * report.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "Platform/Gui/GtkKeyMonitor.h"
#include "Platform/KeyEvents.h"

namespace nelm {
namespace {

// The cases show that Control maps to the command flag and Alt (MOD1) to the option flag, that
// keypad keys share the key codes of the main ones, that arrows carry no characters, that F5 has
// neither characters nor a key code, and that a non-ASCII keyval comes through as UTF-8 bytes.
TEST(GtkKeyMonitorTest, MapsGdkKeysOntoKeyDownEvents) {
  struct Case {
    guint keyval;
    GdkModifierType state;
    std::uint64_t flags;
    std::optional<std::string> characters;
    int keyCode;
  };
  const Case cases[] = {
      {GDK_KEY_space, GdkModifierType(0), 0, " ", keycode::space},
      {GDK_KEY_KP_Space, GdkModifierType(0), 0, " ", keycode::space},
      {GDK_KEY_L, GDK_SHIFT_MASK, kShiftKeyMask, "L", keycode::none},
      {GDK_KEY_k, GDK_CONTROL_MASK, kCommandKeyMask, "k", keycode::none},
      {GDK_KEY_Left, GDK_CONTROL_MASK, kCommandKeyMask, std::nullopt, keycode::leftArrow},
      {GDK_KEY_KP_Right, GDK_MOD1_MASK, kOptionKeyMask, std::nullopt, keycode::rightArrow},
      {GDK_KEY_Down, GdkModifierType(0), 0, std::nullopt, keycode::downArrow},
      {GDK_KEY_KP_Up, GdkModifierType(0), 0, std::nullopt, keycode::upArrow},
      {GDK_KEY_F5, GdkModifierType(0), 0, std::nullopt, keycode::none},
      {GDK_KEY_eacute, GdkModifierType(0), 0, "\xc3\xa9", keycode::none},
  };
  for (const auto& c : cases) {
    // Labels each case with GDK's name for the keyval, so a failure shows which key it was.
    SCOPED_TRACE(gdk_keyval_name(c.keyval));
    auto event = keyDownEventFrom(c.keyval, c.state);
    EXPECT_EQ(event.modifierFlags, c.flags);
    EXPECT_EQ(event.charactersIgnoringModifiers, c.characters);
    EXPECT_EQ(event.keyCode, c.keyCode);
  }
}

class GtkKeyMonitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check returns false without a display, and the failed assertion in SetUp stops the
    // test before any widget is made.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    entry = gtk_entry_new();
    button = gtk_button_new_with_label("b");
    custom = gtk_drawing_area_new();
    // A drawing area cannot take the focus by default, and the tests need gtk_widget_grab_focus to
    // be able to move the focus onto it.
    gtk_widget_set_can_focus(custom, TRUE);
    for (GtkWidget* child : {entry, button, custom}) gtk_container_add(GTK_CONTAINER(box), child);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    // The callback decides whether the focused widget counts as a text control: here only the
    // drawing area does, and only while customEditing is set.
    monitor = std::make_unique<GtkKeyMonitor>(GTK_WINDOW(window), [this](GtkWidget* focus) {
      return focus == custom && customEditing;
    });
    // Every key judged raises the count; "x" is consumed by returning nullopt, and any other key
    // is passed on unchanged.
    token = KeyEventMonitors::shared().addLocalMonitor([this](const KeyDownEvent& event) -> std::optional<KeyDownEvent> {
      ++judged;
      if (event.charactersIgnoringModifiers == "x") return std::nullopt;
      return event;
    });
  }
  void TearDown() override {
    // The lambda captures this, and the shared registry outlives the fixture, so the monitor has
    // to be removed here.
    KeyEventMonitors::shared().removeMonitor(token);
    // The monitor is released before the window it was built on is destroyed.
    monitor.reset();
    if (window) gtk_widget_destroy(window);
  }

  // Delivers one key press to the window as GDK would; true when the window handled it.
  bool press(guint keyval, guint32 time) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so one is taken here to balance it.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = keyval;
    event->key.time = time;
    event->key.hardware_keycode = static_cast<guint16>(keyval & 0xff);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Runs the window's key handling synchronously; press returns its handled flag.
    gboolean handled = gtk_widget_event(window, event);
    gdk_event_free(event);
    return handled;
  }

  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* button = nullptr;
  GtkWidget* custom = nullptr;
  bool customEditing = false;
  std::unique_ptr<GtkKeyMonitor> monitor;
  KeyEventMonitors::Token token = 0;
  int judged = 0;
};

TEST_F(GtkKeyMonitorWindowTest, AConsumedKeyNeverReachesTheFocusedWidget) {
  gtk_widget_grab_focus(entry);
  // "x" is consumed, so the press counts as handled and the entry stays empty; "y" then reaches
  // the entry. Each press is judged once, giving 2.
  EXPECT_TRUE(press(GDK_KEY_x, 10));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
  press(GDK_KEY_y, 20);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "y");
  EXPECT_EQ(judged, 2);
}

// Presses count as the same event when key and time match. Trace: a@100 gives 1, the repeat stays
// 1, a@101 gives 2, and the two x@102 give 3 and 4, because a consumed key is judged again.
TEST_F(GtkKeyMonitorWindowTest, AKeyHandedBackUnhandledIsNotJudgedAgain) {
  gtk_widget_grab_focus(button);
  press(GDK_KEY_a, 100);
  press(GDK_KEY_a, 100);  // the same event once more, as a web view gives back an unhandled key
  EXPECT_EQ(judged, 1);
  press(GDK_KEY_a, 101);  // a new press of the same key
  EXPECT_EQ(judged, 2);
  press(GDK_KEY_x, 102);  // consumed: nothing to hand back
  press(GDK_KEY_x, 102);
  EXPECT_EQ(judged, 4);
}

TEST_F(GtkKeyMonitorWindowTest, AnswersTheFocusedControl) {
  gtk_window_present(GTK_WINDOW(window));
  struct Case {
    GtkWidget* focus;
    bool customEditing;
    bool isTextControl;
    const char* className;
  };
  const Case cases[] = {
      {entry, false, true, "GtkEntry"},
      {button, false, false, "GtkButton"},
      {custom, false, false, "GtkDrawingArea"},
      {custom, true, true, "GtkDrawingArea"},
  };
  // Each press gets a fresh time, so none of them looks like a repeat that should be skipped.
  guint32 time = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    gtk_widget_grab_focus(c.focus);
    customEditing = c.customEditing;
    std::optional<FirstResponder> seen;
    // The probe runs after the fixture's monitor, which passes F5 on, and it reads the first
    // responder while the dispatch is in progress.
    KeyEventMonitors::Token probe = KeyEventMonitors::shared().addLocalMonitor([&](const KeyDownEvent& event) {
      seen = KeyEventMonitors::shared().keyWindowFirstResponder();
      return std::optional<KeyDownEvent>(event);
    });
    press(GDK_KEY_F5, ++time);
    // Removed within each case so that probes do not pile up across iterations.
    KeyEventMonitors::shared().removeMonitor(probe);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->isTextControl, c.isTextControl);
    EXPECT_TRUE(seen->isView);
    EXPECT_EQ(seen->className, c.className);
  }
}

}  // namespace
}  // namespace nelm
