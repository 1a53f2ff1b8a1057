// What the page takes for seen and unseen, in a real web view in a window that a window manager
// (openbox, on a display of the test's own) shows, minimises or hides: the steady events' pace
// and the page's own visibility.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <ostream>

#include "Framework/Gui/ScriptRuntime.h"
#include "PrivateDisplay.h"
#include "WindowManager.h"
#include "tests/runtime/TestModules.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

// Streams 80 steady ticks 50 ms apart once the test asks (by a "go" address through Linking),
// and reports how many separate batches they came in, with what the page's visibility said.
const char* kPacePage = R"JS(
function report(name, value) { NativeModules.RuntimeProbe.report(name, JSON.stringify(value)); }
AppRegistry.registerComponent("NelmPlayer", () => () => {
  const ticker = new NativeEventEmitter(NativeModules.RuntimeTicker);
  let batches = 0, ticks = 0, last = -Infinity;
  ticker.addListener("onTick", () => {
    const now = performance.now();
    if (now - last > 30) batches += 1;  // one batch's events arrive in one go
    last = now;
    ticks += 1;
  });
  ticker.addListener("onDone", () => report("paced", { batches, ticks, hidden: document.hidden }));
  Linking.addEventListener("url", () => {
    batches = 0; ticks = 0; last = -Infinity;
    report("hiddenAtStart", document.hidden);
    NativeModules.RuntimeTicker.stream(80, 50);
  });
  report("ready", true);
});
)JS";

enum class WindowState { shown, minimised, restored, hidden };

struct PaceCase {
  const char* name;
  WindowState state;
  bool pageHidden;
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

class PageVisibilityTest : public ::testing::TestWithParam<PaceCase> {
 protected:
  void SetUp() override {
    RuntimeObservations::reset();
    ASSERT_FALSE(display_.name().empty());
    ASSERT_TRUE(windowManager_.running()) << "openbox did not start";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void TearDown() override {
    runtime_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  bool iconified() const {
    GdkWindow* window = gtk_widget_get_window(window_);
    return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
  }

  std::optional<Value> waitForReport(const std::string& name) {
    std::optional<Value> value;
    runMainLoopUntil([&] { return (value = RuntimeObservations::report(name)).has_value(); }, 60s);
    return value;
  }

  PrivateDisplay display_;
  WindowManager windowManager_;
  TempDir dir_;
  MainThreadScope mainThread_;
  std::unique_ptr<ScriptRuntime> runtime_;
  GtkWidget* window_ = nullptr;
};

// Shown (or restored after being minimised), the ticks come two batches a second; minimised or
// hidden, one batch every two seconds, and the page itself knows it cannot be seen.
TEST_P(PageVisibilityTest, SteadyEventsFollowWhetherTheWindowCanBeSeen) {
  const PaceCase& c = GetParam();
  std::ofstream(dir_ / "main.jsbundle") << kPacePage;
  runtime_ = std::make_unique<ScriptRuntime>(dir_.path(), "NelmPlayer", Value::object());
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  gtk_container_add(GTK_CONTAINER(window_), runtime_->widget());
  gtk_widget_show_all(window_);
  runtime_->start();
  ASSERT_TRUE(waitForReport("ready"));

  if (c.state == WindowState::minimised || c.state == WindowState::restored) {
    gtk_window_iconify(GTK_WINDOW(window_));
    ASSERT_TRUE(runMainLoopUntil([&] { return iconified(); }, 30s)) << "the window manager did not minimise";
    ASSERT_TRUE(gtk_widget_get_mapped(runtime_->widget()));  // minimised is not unmapped
  }
  if (c.state == WindowState::restored) {
    gtk_window_deiconify(GTK_WINDOW(window_));
    ASSERT_TRUE(runMainLoopUntil([&] { return !iconified(); }, 30s)) << "the window manager did not restore";
  } else if (c.state == WindowState::hidden) {
    gtk_widget_hide(window_);
  }
  runMainLoopUntil([] { return false; }, 300ms);  // the page hears of it
  runtime_->openURL("nelm://go");
  auto hiddenAtStart = waitForReport("hiddenAtStart");
  auto paced = waitForReport("paced");
  ASSERT_TRUE(hiddenAtStart && paced);
  SCOPED_TRACE(paced->dump());
  EXPECT_EQ(*hiddenAtStart, c.pageHidden);
  EXPECT_EQ((*paced)["ticks"], 80);
  // 4 s of ticks: about eight batches at the shown pace, two or three at the hidden one.
  if (c.pageHidden) {
    EXPECT_LE((*paced)["batches"].get<int>(), 3);
  } else {
    EXPECT_GE((*paced)["batches"].get<int>(), 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Window, PageVisibilityTest,
                         ::testing::Values(PaceCase{"Shown", WindowState::shown, false},
                                           PaceCase{"Minimised", WindowState::minimised, true},
                                           PaceCase{"Restored", WindowState::restored, false},
                                           PaceCase{"Hidden", WindowState::hidden, true}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
