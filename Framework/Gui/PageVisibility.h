#pragma once
// Whether the user can see a widget's page: the widget is mapped and its window is not minimised.
// A window manager minimises a window by iconifying it, which GTK reports as a window-state
// change of the toplevel and never as "unmap", so both are watched.
//
// Main thread only: built, asked and destroyed there; the handler runs there too.

#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventWindowState GdkEventWindowState;

namespace nelm {

class PageVisibility {
 public:
  // Watches `widget` (which must outlive this object) and calls `changed` with the new value each
  // time it changes; starts from the widget's state now. Does not block.
  PageVisibility(GtkWidget* widget, std::function<void(bool visible)> changed);
  // Stops watching the widget and its window.
  ~PageVisibility();
  PageVisibility(const PageVisibility&) = delete;
  PageVisibility& operator=(const PageVisibility&) = delete;

  bool visible() const { return mapped_ && !iconified_; }

 private:
  // Follows the widget into its current toplevel window (or out of it).
  void watchToplevel();
  void update();

  static void onMapped(GtkWidget* widget, PageVisibility* self);
  static void onUnmapped(GtkWidget* widget, PageVisibility* self);
  static void onHierarchyChanged(GtkWidget* widget, GtkWidget* previousToplevel, PageVisibility* self);
  static int onWindowState(GtkWidget* toplevel, GdkEventWindowState* event, PageVisibility* self);

  GtkWidget* widget_;
  GtkWidget* toplevel_ = nullptr;  // the window watched; not owned (the widget sits inside it)
  std::function<void(bool)> changed_;
  bool mapped_ = false;
  bool iconified_ = false;
  bool reported_;
};

}  // namespace nelm
