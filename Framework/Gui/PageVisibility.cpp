/*
 * Tracks visibility as two flags: mapped_ comes from the widget's map and unmap signals, and
 * iconified_ from its toplevel window's state events. The handler is called only when their
 * combination differs from the last value reported. A hierarchy change points the window watch at
 * the widget's current toplevel, or at none. Every handler is connected with this object as its
 * data, so the destructor removes them all by that data.
 */
#include "Framework/Gui/PageVisibility.h"

#include <gtk/gtk.h>

namespace nelm {

namespace {

bool isIconified(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  // A widget with no GdkWindow yet counts as not iconified.
  return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
}

}  // namespace

PageVisibility::PageVisibility(GtkWidget* widget, std::function<void(bool)> changed)
    : widget_(widget), changed_(std::move(changed)) {
  g_signal_connect(widget_, "map", G_CALLBACK(onMapped), this);
  g_signal_connect(widget_, "unmap", G_CALLBACK(onUnmapped), this);
  g_signal_connect(widget_, "hierarchy-changed", G_CALLBACK(onHierarchyChanged), this);
  mapped_ = gtk_widget_get_mapped(widget_);
  watchToplevel();
  // The starting value is recorded here, so building the object never calls the handler itself.
  reported_ = visible();
}

PageVisibility::~PageVisibility() {
  g_signal_handlers_disconnect_by_data(widget_, this);
  if (toplevel_) g_signal_handlers_disconnect_by_data(toplevel_, this);
}

void PageVisibility::watchToplevel() {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
  // A toplevel that is not a GtkWindow, such as the widget itself while it is outside any window,
  // counts as no window, and this clears iconified_.
  if (!GTK_IS_WINDOW(toplevel)) toplevel = nullptr;
  if (toplevel == toplevel_) return;
  if (toplevel_) g_signal_handlers_disconnect_by_data(toplevel_, this);
  toplevel_ = toplevel;
  // The new window's current state is read at once, because its next window-state-event comes only
  // with its next change.
  iconified_ = toplevel_ && isIconified(toplevel_);
  if (toplevel_) g_signal_connect(toplevel_, "window-state-event", G_CALLBACK(onWindowState), this);
}

void PageVisibility::update() {
  // Signals that leave the value unchanged call nothing, such as a map arriving while the window
  // is minimised.
  if (visible() == reported_) return;
  reported_ = visible();
  changed_(reported_);
}

void PageVisibility::onMapped(GtkWidget*, PageVisibility* self) {
  self->mapped_ = true;
  self->update();
}

void PageVisibility::onUnmapped(GtkWidget*, PageVisibility* self) {
  self->mapped_ = false;
  self->update();
}

void PageVisibility::onHierarchyChanged(GtkWidget*, GtkWidget*, PageVisibility* self) {
  self->watchToplevel();
  self->update();
}

int PageVisibility::onWindowState(GtkWidget*, GdkEventWindowState* event, PageVisibility* self) {
  self->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  self->update();
  return FALSE;  // others still see the change
}

}  // namespace nelm
