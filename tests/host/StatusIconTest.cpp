// The status-area icon as a panel loads it: through an icon theme whose search path is the
// folder the item names (the resources beside the executable), as a symbolic icon drawn in
// whatever colour the panel asks for; drawn ahead of time, so no SVG renderer is needed for it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/GObjectRef.h"

namespace nelm::test {
namespace {

struct Colour {
  const char* name;
  GdkRGBA rgba;
};

const std::string kResources = std::string(NELM_TEST_BINARY_DIR) + "/resources";

// The icon a theme searching only the resources folder finds for the status item at `size`.
GObjectRef<GtkIconInfo> lookUpStatusIcon(int size) {
  GObjectRef<GtkIconTheme> theme(gtk_icon_theme_new());
  const gchar* path[] = {kResources.c_str()};
  gtk_icon_theme_set_search_path(theme.get(), path, 1);
  return GObjectRef<GtkIconInfo>(
      gtk_icon_theme_lookup_icon(theme.get(), "StatusIcon-symbolic", size, GTK_ICON_LOOKUP_FORCE_SIZE));
}

// Whether each pixel of `image` (RGBA) is mostly covered.
std::vector<bool> coverageOf(GdkPixbuf* image) {
  std::vector<bool> covered;
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) covered.push_back(pixels[y * stride + x * 4 + 3] >= 128);
  }
  return covered;
}

TEST(StatusIcon, IsFoundAsAnImageDrawnAheadOfTimeAtEveryTraySize) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  for (int size : {16, 22, 24, 32}) {
    SCOPED_TRACE(size);
    GObjectRef<GtkIconInfo> info = lookUpStatusIcon(size);
    ASSERT_TRUE(info) << "no icon \"StatusIcon-symbolic\" in " << kResources;
    std::string file = gtk_icon_info_get_filename(info.get()) ? gtk_icon_info_get_filename(info.get()) : "";
    EXPECT_TRUE(g_str_has_suffix(file.c_str(), ".symbolic.png")) << file;
  }
}

TEST(StatusIcon, DrawnAheadOfTimeItCoversWhatTheDrawingCovers) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  GObjectRef<GtkIconInfo> info = lookUpStatusIcon(22);
  ASSERT_TRUE(info);
  const GdkRGBA black{0, 0, 0, 1};
  GError* error = nullptr;
  GObjectRef<GdkPixbuf> drawnAhead(gtk_icon_info_load_symbolic(info.get(), &black, nullptr, nullptr, nullptr, nullptr, &error));
  ASSERT_TRUE(drawnAhead) << (error ? error->message : "?");
  GObjectRef<GdkPixbuf> drawing(
      gdk_pixbuf_new_from_file_at_size((kResources + "/StatusIcon-symbolic.svg").c_str(), 22, 22, &error));
  ASSERT_TRUE(drawing) << (error ? error->message : "?");
  ASSERT_EQ(gdk_pixbuf_get_n_channels(drawing.get()), 4);
  std::vector<bool> ahead = coverageOf(drawnAhead.get()), now = coverageOf(drawing.get());
  ASSERT_EQ(ahead.size(), now.size());
  int covered = 0, differing = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    covered += now[i];
    differing += ahead[i] != now[i];
  }
  ASSERT_GT(covered, 22 * 22 / 8);
  // Only edge pixels may land on the other side of half coverage.
  EXPECT_LE(differing, covered / 10) << "of " << covered << " covered pixels";
}

TEST(StatusIcon, IsASymbolicIconInThePanelsColour) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  GObjectRef<GtkIconInfo> info = lookUpStatusIcon(22);
  ASSERT_TRUE(info) << "no icon \"StatusIcon-symbolic\" in " << kResources;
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
