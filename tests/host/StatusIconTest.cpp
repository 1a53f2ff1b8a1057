// The status-area icon as a panel loads it: through an icon theme whose search path is the
// folder the item names, as a symbolic icon drawn in whatever colour the panel asks for.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "Platform/GObjectRef.h"

namespace nelm::test {
namespace {

struct Colour {
  const char* name;
  GdkRGBA rgba;
};

TEST(StatusIcon, IsASymbolicIconInThePanelsColour) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  GObjectRef<GtkIconTheme> theme(gtk_icon_theme_new());
  std::string resources = std::string(NELM_TEST_SOURCE_DIR) + "/resources";
  const gchar* path[] = {resources.c_str()};
  gtk_icon_theme_set_search_path(theme.get(), path, 1);
  GObjectRef<GtkIconInfo> info(
      gtk_icon_theme_lookup_icon(theme.get(), "StatusIcon-symbolic", 22, GTK_ICON_LOOKUP_FORCE_SIZE));
  ASSERT_TRUE(info) << "no icon \"StatusIcon-symbolic\" in " << resources;
  EXPECT_TRUE(gtk_icon_info_is_symbolic(info.get()));

  const Colour colours[] = {{"light panel", {0.1, 0.1, 0.1, 1}}, {"dark panel", {1, 1, 1, 1}}, {"red", {1, 0, 0, 1}}};
  for (const auto& colour : colours) {
    SCOPED_TRACE(colour.name);
    gboolean wasSymbolic = FALSE;
    GError* error = nullptr;
    GObjectRef<GdkPixbuf> image(
        gtk_icon_info_load_symbolic(info.get(), &colour.rgba, nullptr, nullptr, nullptr, &wasSymbolic, &error));
    ASSERT_TRUE(image) << (error ? error->message : "?");
    EXPECT_TRUE(wasSymbolic);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(image.get()), 4);
    int width = gdk_pixbuf_get_width(image.get()), height = gdk_pixbuf_get_height(image.get());
    int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    int drawn = 0, offColour = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        // Edges are blended: their colour is only as exact as their coverage.
        if (p[3] < 128) continue;
        ++drawn;
        const double wanted[] = {colour.rgba.red, colour.rgba.green, colour.rgba.blue};
        for (int c = 0; c < 3; ++c) {
          if (std::abs(p[c] - static_cast<int>(wanted[c] * 255 + 0.5)) > 2) {
            ++offColour;
            break;
          }
        }
      }
    }
    // Something is drawn, and all of it in the panel's colour.
    EXPECT_GT(drawn, width * height / 8);
    EXPECT_EQ(offColour, 0) << "of " << drawn << " drawn pixels";
  }
}

}  // namespace
}  // namespace nelm::test
