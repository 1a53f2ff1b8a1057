#include "Platform/Gui/StatusItem.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "Platform/Files.h"

namespace nelm {

namespace {

void runAction(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// The icon name of an image file: its file name without the extension.
std::string iconNameOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Whether the desktop's icon theme, searched as any other program on this desktop searches it
// (the panel among them), holds `name`. A theme object of its own: the process's default theme
// may have had the application's resources added to its search path.
bool desktopThemeHas(const std::string& name) {
  GObjectRef<GtkIconTheme> theme(gtk_icon_theme_new());
  gtk_icon_theme_set_screen(theme.get(), gdk_screen_get_default());
  return gtk_icon_theme_has_icon(theme.get(), name.c_str());
}

}  // namespace

StatusItem::StatusItem(const std::string& id, const std::string& title, const std::string& iconName,
                       const std::string& iconPath, const std::string& fallbackLabel,
                       std::vector<StatusMenuEntry> entries)
    : indicator_(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
      menu_(GTK_MENU(gtk_menu_new())),
      accelerators_(gtk_accel_group_new()),
      colourWatch_([this] { redrawIcon(); }) {
  AppIndicator* indicator = indicator_.get();
  // The desktop's own copy first (installed, or registered by the run command): every panel
  // finds it, also one that ignores an item's theme path. Else the resources' copy.
  if (!iconName.empty() && desktopThemeHas(iconName)) {
    app_indicator_set_icon_full(indicator, iconName.c_str(), title.c_str());
    showsImage_ = true;
    attentionNames_[0] = iconName;
  } else if (files::exists(iconPath) && !files::isDirectory(iconPath)) {
    app_indicator_set_icon_theme_path(indicator, files::folderOf(iconPath).c_str());
    app_indicator_set_icon_full(indicator, iconNameOf(iconPath).c_str(), title.c_str());
    showsImage_ = true;
    attentionNames_[0] = iconNameOf(iconPath);
  } else {
    app_indicator_set_label(indicator, fallbackLabel.c_str(), fallbackLabel.c_str());
  }
  app_indicator_set_title(indicator, title.c_str());

  gtk_menu_set_accel_group(menu_.get(), accelerators_.get());
  for (auto& entry : entries) {
    GtkWidget* item = entry.title.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.title.c_str());
    if (entry.action) {
      actions_.push_back(std::make_unique<std::function<void()>>(std::move(entry.action)));
      g_signal_connect(item, "activate", G_CALLBACK(runAction), actions_.back().get());
    }
    if (entry.acceleratorKey != 0) {
      gtk_widget_add_accelerator(item, "activate", accelerators_.get(), entry.acceleratorKey,
                                 entry.acceleratorModifiers, GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
  }
  gtk_widget_show_all(GTK_WIDGET(menu_.get()));
  app_indicator_set_menu(indicator, menu_.get());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void StatusItem::redrawIcon() {
  if (!showsImage_) return;
  // A panel fetches the item's icon properties again on NewAttentionIcon and draws the icon
  // afresh when one of them changed; the attention icon (shown only in the "NeedsAttention"
  // status, which this item never takes) is the one that can change without changing the
  // picture. It alternates between the item's icon name and that name without (or with) its
  // "-symbolic" ending.
  if (attentionNames_[1].empty()) {
    const std::string suffix = "-symbolic";
    const std::string& name = attentionNames_[0];
    bool symbolic = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    attentionNames_[1] = symbolic ? name.substr(0, name.size() - suffix.size()) : name + suffix;
  }
  attention_ = 1 - attention_;
  app_indicator_set_attention_icon_full(indicator_.get(), attentionNames_[attention_].c_str(), "");
}

StatusItem::~StatusItem() {
  // The menu's signal handlers point into actions_: cut them before the actions go.
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

}  // namespace nelm
