#pragma once
// The application's item in the desktop's status area (the menu-bar item's stand-in), over
// libayatana-appindicator (StatusNotifierItem with a D-Bus menu). Without a status-notifier host
// the library falls back silently and the item is simply not shown.
//
// Main thread only: creation, the menu and every menu action.

#include <gdk/gdk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/GObjectRef.h"
#include "Platform/Gui/PanelColourWatch.h"
#include "Platform/Gui/StatusHostWatch.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GtkMenu GtkMenu;

namespace nelm {

struct StatusMenuEntry {
  std::string title;  // empty for a separator
  std::function<void()> action;
  // A key equivalent shown in the menu (0: none), e.g. GDK_KEY_q with GDK_CONTROL_MASK.
  guint acceleratorKey = 0;
  GdkModifierType acceleratorModifiers = static_cast<GdkModifierType>(0);

  static StatusMenuEntry separator() { return {}; }
};

class StatusItem {
 public:
  // Creates the item `id` (the application id) with `title`. Its picture is the symbolic icon
  // `iconName` when the desktop's icon theme has it, which the panel takes from its own theme;
  // otherwise the image at `iconPath` (a file named after its icon, such as
  // "StatusIcon-symbolic.svg", offered with its folder as the item's icon theme path); without
  // that file, the text `fallbackLabel`. Panels recolour a symbolic icon to their own colours,
  // some only when they draw it: whenever the panel's colours may have changed (PanelColourWatch),
  // the item announces its icon anew, so that such a panel draws it again. Builds the menu from
  // `entries` in order and attaches it. Main thread; reads the icon theme's folders.
  StatusItem(const std::string& id, const std::string& title, const std::string& iconName,
             const std::string& iconPath, const std::string& fallbackLabel, std::vector<StatusMenuEntry> entries);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // True when the image was found and set; false when the fallback label shows.
  bool showsImage() const { return showsImage_; }
  GtkMenu* menu() const { return menu_.get(); }
  // The group holding the menu's key equivalents.
  GtkAccelGroup* acceleratorGroup() const { return accelerators_.get(); }
  // Whether a status-notifier host (a panel) is registered, so that the item shows somewhere.
  // Main thread; does not block.
  bool hostRegistered() const { return hostWatch_.hostRegistered(); }
  // Has the panel draw the icon again, in its current colours. Main thread; does not block.
  void redrawIcon();

 private:
  GObjectRef<AppIndicator> indicator_;
  GObjectRef<GtkMenu> menu_;
  GObjectRef<GtkAccelGroup> accelerators_;
  std::vector<std::unique_ptr<std::function<void()>>> actions_;
  bool showsImage_ = false;
  // The two names the attention icon takes in turn (see redrawIcon), and the one it has now.
  std::string attentionNames_[2];
  int attention_ = 0;
  StatusHostWatch hostWatch_;
  PanelColourWatch colourWatch_;
};

}  // namespace nelm
