// The script runtime in a real web view: each test writes a small bundle that drives the test
// modules and reports what it saw through RuntimeProbe.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "Framework/Bridge.h"
#include "Framework/Gui/ScriptRuntime.h"
#include "Framework/ScriptEncoding.h"
#include "tests/nowplaying/BusClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/runtime/TestModules.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

// Helpers every test bundle starts with: text(value) writes a value as JSON text that keeps
// Infinity, -Infinity and NaN; report(name, value) hands it to native.
const char* kPrelude = R"JS(
function text(v) {
  if (typeof v === "number") {
    if (Number.isNaN(v)) return "NaN";
    if (!Number.isFinite(v)) return v > 0 ? "Infinity" : "-Infinity";
    return JSON.stringify(v);
  }
  if (Array.isArray(v)) return "[" + v.map(text).join(",") + "]";
  if (v && typeof v === "object") {
    return "{" + Object.keys(v).map((k) => JSON.stringify(k) + ":" + text(v[k])).join(",") + "}";
  }
  return v === undefined ? "null" : JSON.stringify(v);
}
function report(name, value) { NativeModules.RuntimeProbe.report(name, text(value)); }
function run(body) {
  AppRegistry.registerComponent("NelmPlayer", () => (props, root) => {
    Promise.resolve().then(() => body(props, root)).catch((e) => report("error", String(e && e.stack || e)));
  });
}
)JS";

// Each test owns a temporary bundle directory, a runtime and a top-level window. Page reports go
// to RuntimeObservations, which is shared process-wide, so it is cleared before every test.
class ScriptRuntimeTest : public ::testing::Test {
 protected:
  // GTK is initialised once for the suite. Without a display, gtk_init_check fails, and the suite
  // stops here rather than failing later inside the web view.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  // Clears the reports and counters from the previous test, so that waitForReport cannot return a
  // stale value at once.
  void SetUp() override { RuntimeObservations::reset(); }

  void TearDown() override {
    // The runtime is released first, then the window that holds its widget.
    runtime_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  // Writes the bundle and builds the runtime in a shown window, without starting it.
  void prepare(const std::string& bundle, Value initialProps = Value::object()) {
    // The prelude comes first so every bundle can call text, report and run. The temporary stream
    // is flushed and closed at the end of this statement, before the runtime is built and reads
    // the file.
    std::ofstream(dir_ / "main.jsbundle") << kPrelude << bundle;
    // "NelmPlayer" must match the name that run() registers the root component under, and
    // initialProps become the props that component receives.
    runtime_ = std::make_unique<ScriptRuntime>(dir_.path(), "NelmPlayer", std::move(initialProps));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    // The runtime's widget is placed in a shown window so the page runs in a live web view.
    gtk_container_add(GTK_CONTAINER(window_), runtime_->widget());
    gtk_widget_show_all(window_);
  }

  // Use this for tests that need no handler installed between building the runtime and calling
  // start().
  void startWith(const std::string& bundle, Value initialProps = Value::object()) {
    prepare(bundle, std::move(initialProps));
    runtime_->start();
  }

  // Runs the main loop until the page has reported `name`; generous, since a web process starts.
  Value waitForReport(const std::string& name) {
    std::optional<Value> value;
    runMainLoopUntil(
        [&] {
          value = RuntimeObservations::report(name);
          // Polling also stops on any "error" report, which run()'s catch produces. A page that
          // throws therefore fails quickly instead of using up the full 60 seconds.
          return value.has_value() || RuntimeObservations::report("error").has_value();
        },
        60s);
    // An "error" report counts as a failure even when the wanted report also arrived.
    if (auto error = RuntimeObservations::report("error")) ADD_FAILURE() << "page error: " << error->dump();
    if (!value) ADD_FAILURE() << "no report \"" << name << "\"";
    // On timeout this returns a null Value, so the caller's EXPECTs fail with a readable diff
    // instead of crashing.
    return value.value_or(Value());
  }

  TempDir dir_;
  MainThreadScope mainThread_;
  std::unique_ptr<ScriptRuntime> runtime_;
  GtkWidget* window_ = nullptr;
};

// Every echo method resolves with its argument, so each value crosses from the page to native and
// back. This covers text, numbers, booleans, nothing, and a structured result holding non-finite
// numbers.
TEST_F(ScriptRuntimeTest, PromiseRoundTripForEveryArgumentType) {
  startWith(R"JS(
run(async () => {
  const echo = NativeModules.RuntimeEcho;
  report("results", [
    await echo.echoText("héllo ✓ \u{1F3B5}"),
    await echo.echoText(null),
    await echo.echoNumber(2.5),
    await echo.echoNumber(-1e300),
    await echo.echoBoolean(true),
    await echo.echoBoolean(false),
    await echo.echoNothing(),
    await echo.levels(),
  ]);
});
)JS");
  Value results = waitForReport("results");
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), 8u);
  // The emoji lies outside the basic plane, so it checks that four-byte characters survive both
  // directions.
  EXPECT_EQ(results[0], "héllo ✓ \U0001F3B5");
  EXPECT_EQ(results[1], "");  // a null text arrives as the empty text
  EXPECT_EQ(results[2], 2.5);
  // -1e300 is close to the edge of the double range, and it must come back with no loss.
  EXPECT_EQ(results[3], -1e300);
  EXPECT_EQ(results[4], true);
  EXPECT_EQ(results[5], false);
  EXPECT_TRUE(results[6].is_null());
  // levels() resolves rms as -Infinity, peak as +Infinity and silence as NaN. The prelude's text()
  // writes these as bare words, and the native parser has to read them back as numbers.
  EXPECT_TRUE(std::isinf(results[7]["rms"].get<double>()) && results[7]["rms"].get<double>() < 0);
  EXPECT_TRUE(std::isinf(results[7]["peak"].get<double>()) && results[7]["peak"].get<double>() > 0);
  EXPECT_TRUE(std::isnan(results[7]["silence"].get<double>()));
  // Texts that spell "-Infinity", or that begin with the tagging surrogate, must stay texts. Only
  // true numbers may turn into non-finite values.
  EXPECT_EQ(results[7]["list"],
            (Value{1.5, nullptr, "x", "-Infinity", "\uFFFD\uFFFD\uFFFD-Infinity", "\U0010FC00NaN"}));
}

// fail() passes its two texts to reject as code and message. The page must see a real Error that
// carries both.
TEST_F(ScriptRuntimeTest, RejectionCarriesCodeAndMessage) {
  startWith(R"JS(
run(async () => {
  try {
    await NativeModules.RuntimeEcho.fail("no_ytdlp", "yt-dlp is not installed");
    report("outcome", "resolved");
  } catch (e) {
    report("outcome", { isError: e instanceof Error, code: e.code, message: e.message });
  }
});
)JS");
  EXPECT_EQ(waitForReport("outcome"),
            (Value{{"isError", true}, {"code", "no_ytdlp"}, {"message", "yt-dlp is not installed"}}));
}

// 2000 events check that delivery order holds under load. Every tick body carries -Infinity, which
// must arrive as that number, not as text or null.
TEST_F(ScriptRuntimeTest, EventsArriveInOrderWithNonFiniteNumbersIntact) {
  startWith(R"JS(
run(() => {
  const ticker = new NativeEventEmitter(NativeModules.RuntimeTicker);
  const seen = [];
  let allMinusInfinity = true;
  ticker.addListener("onTick", (body) => {
    seen.push(body.n);
    allMinusInfinity = allMinusInfinity && body.level === -Infinity;
  });
  ticker.addListener("onDone", (...args) => {
    report("events", { seen, allMinusInfinity, doneArgs: args.length });
  });
  NativeModules.RuntimeTicker.send(2000);
});
)JS");
  Value events = waitForReport("events");
  std::vector<int> expected(2000);
  // The expected values are 0 through 1999, the n values that send(2000) emits in order.
  for (int i = 0; i < 2000; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(events["seen"], Value(expected));
  EXPECT_EQ(events["allMinusInfinity"], true);
  EXPECT_EQ(events["doneArgs"], 0);  // "onDone" has no body
}

// Native is told only when the total listener count moves between zero and nonzero, across all
// event names. Adding two listeners should therefore fire firstListenerAdded once, and removing
// both should fire lastListenerRemoved once.
TEST_F(ScriptRuntimeTest, ListenerCountLeavingAndReturningToZeroReachesNative) {
  startWith(R"JS(
run(async () => {
  const ticker = new NativeEventEmitter(NativeModules.RuntimeTicker);
  const first = ticker.addListener("onTick", () => {});
  const second = ticker.addListener("onDone", () => {});
  report("added", true);
  await new Promise((resolve) => setTimeout(resolve, 300));
  first.remove();
  first.remove();  // a second remove() changes nothing
  second.remove();
  report("removed", true);
});
)JS");
  waitForReport("added");
  // The counters change asynchronously after the page reports, so they are polled. The page also
  // waits 300 ms before removing anything.
  EXPECT_TRUE(runMainLoopUntil([] { return RuntimeObservations::firstListenerCalls == 1; }, 20s));
  EXPECT_EQ(RuntimeObservations::lastListenerCalls, 0);
  waitForReport("removed");
  EXPECT_TRUE(runMainLoopUntil([] { return RuntimeObservations::lastListenerCalls == 1; }, 20s));
  EXPECT_EQ(RuntimeObservations::firstListenerCalls, 1);  // two listeners, one 0→1 transition
}

// The title travels both as an event body and through a promise echo, and both copies must equal
// the original. The page must also still hold a single script element, so nothing in the title
// became markup.
TEST_F(ScriptRuntimeTest, MaliciousTitleArrivesUnchanged) {
  startWith(R"JS(
run(() => {
  const ticker = new NativeEventEmitter(NativeModules.RuntimeTicker);
  ticker.addListener("onTitle", async (body) => {
    const echoed = await NativeModules.RuntimeEcho.echoText(body.title);
    report("titles", { event: body.title, echoed, scripts: document.scripts.length });
  });
  NativeModules.RuntimeTicker.sendTitle();
});
)JS");
  Value titles = waitForReport("titles");
  EXPECT_EQ(titles["event"], maliciousTitle());
  EXPECT_EQ(titles["echoed"], maliciousTitle());
  EXPECT_EQ(titles["scripts"], 1);  // only the bundle's own script element
}

TEST_F(ScriptRuntimeTest, OutsideNavigationIsRefusedAndNothingOpensWithoutAClick) {
  // prepare() is used instead of startWith so the external URL handler is installed before the
  // page runs.
  prepare(R"JS(
run(() => {
  report("before", location.href);
  const opened = [window.open("https://example.invalid/watch?v=1", "_blank") !== null,
                  window.open("file:///etc/passwd", "_blank") !== null];
  const link = document.createElement("a");
  link.href = "https://example.invalid/link";
  link.target = "_blank";
  document.body.appendChild(link);
  link.click();
  location.href = "http://127.0.0.1:9/elsewhere";
  setTimeout(() => {
    const frame = document.createElement("iframe");
    frame.src = "https://example.invalid/frame";
    document.body.appendChild(frame);
    setTimeout(() => report("after", { href: location.href, alive: typeof NativeModules, opened }), 500);
  }, 500);
});
)JS");
  std::vector<std::string> external;
  runtime_->setExternalURLHandler([&](const std::string& url) { external.push_back(url); });
  runtime_->start();
  // The page must still be at its own address after the navigation attempts, with NativeModules
  // still an object. Neither window.open call may return a window.
  EXPECT_EQ(waitForReport("before"), "nelm-app://main/");
  EXPECT_EQ(waitForReport("after"),
            (Value{{"href", "nelm-app://main/"}, {"alive", "object"}, {"opened", {false, false}}}));
  // A script's own window.open and link.click() are no user's click (the end-to-end tests click).
  EXPECT_EQ(external, std::vector<std::string>{});
}

// Reports NelmHost as the bundle sees it before anything else runs.
const char* kHostProbe = R"JS(
const host = typeof NelmHost === "object" ? { keys: Object.keys(NelmHost), path: NelmHost.extractorPath } : null;
try { NelmHost.extractorPath = "changed"; } catch (e) {}
report("host", { type: typeof NelmHost, host, frozen: host !== null && Object.isFrozen(NelmHost),
                 after: host && NelmHost.extractorPath });
)JS";

// setHostGlobals takes a callback, not a value. It must not run during setup (calls stays 0), and
// it runs exactly once when the page loads. The path mixes a space, a quote, a closing script tag
// and a line separator. The probe's assignment must leave it unchanged, because the object is
// frozen.
TEST_F(ScriptRuntimeTest, HostGlobalsAreFrozenAndWorkedOutWhenThePageLoads) {
  const std::string path = "/home/a b/\"</script>\u2028/Nelm/bin/yt-dlp";
  prepare(kHostProbe);
  int calls = 0;
  runtime_->setHostGlobals([&] {
    ++calls;
    return Value{{"extractorPath", path}};
  });
  EXPECT_EQ(calls, 0);
  runtime_->start();
  EXPECT_EQ(waitForReport("host"), (Value{{"type", "object"},
                                          {"host", {{"keys", {"extractorPath"}}, {"path", path}}},
                                          {"frozen", true},
                                          {"after", path}}));
  EXPECT_EQ(calls, 1);
}

// Without setHostGlobals, NelmHost is undefined. The probe's assignment then throws and is caught,
// host is null, and "after" falls through to null.
TEST_F(ScriptRuntimeTest, WithoutHostGlobalsThePageHasNoNelmHost) {
  startWith(kHostProbe);
  EXPECT_EQ(waitForReport("host"), (Value{{"type", "undefined"}, {"host", nullptr}, {"frozen", false}, {"after", nullptr}}));
}

// Argument checks run before any module method is called. A wrong type or count rejects with
// invalid_arguments, and a void method with bad arguments throws a TypeError synchronously. Raw
// messages naming an unknown module, carrying bad arguments, holding broken JSON or not being text
// must not disturb the calls that come after them.
TEST_F(ScriptRuntimeTest, MalformedCallsAreRefusedBeforeTheModule) {
  startWith(R"JS(
run(async () => {
  const echo = NativeModules.RuntimeEcho;
  const outcome = {};
  const codeOf = (promise) => promise.then(() => "resolved", (e) => e.code + ": " + e.message);
  outcome.wrongType = await codeOf(echo.echoNumber("3"));
  outcome.wrongCount = await codeOf(echo.echoText());
  outcome.infinite = await codeOf(echo.echoNumber(Infinity));
  outcome.notANumber = await codeOf(echo.echoNumber(NaN));
  try { echo.touch(42); outcome.voidWrongType = "no throw"; } catch (e) { outcome.voidWrongType = e.name; }
  outcome.unknownModule = typeof NativeModules.Nope;
  outcome.unknownMethod = typeof echo.nope;
  const raw = window.webkit.messageHandlers.nelm;
  raw.postMessage(JSON.stringify({ type: "call", id: 0, module: "Nope", method: "x", args: [] }));
  raw.postMessage(JSON.stringify({ type: "call", id: 0, module: "RuntimeEcho", method: "touch", args: [1] }));
  raw.postMessage(JSON.stringify({ type: "call", id: 0, module: "RuntimeEcho", method: "touch", args: "x" }));
  raw.postMessage("{not json");
  raw.postMessage(42);
  outcome.stillWorks = await echo.echoText("ok");
  report("outcome", outcome);
});
)JS");
  Value outcome = waitForReport("outcome");
  EXPECT_EQ(outcome["wrongType"], "invalid_arguments: RuntimeEcho.echoNumber: argument 1 must be a number");
  EXPECT_EQ(outcome["wrongCount"], "invalid_arguments: RuntimeEcho.echoText takes 1 argument(s), got 0");
  // Infinity and NaN both have typeof "number" in JavaScript, so they pass the number check.
  EXPECT_EQ(outcome["infinite"], "resolved") << "every JavaScript number is a number";
  EXPECT_EQ(outcome["notANumber"], "resolved");
  EXPECT_EQ(outcome["voidWrongType"], "TypeError");
  EXPECT_EQ(outcome["unknownModule"], "undefined");
  EXPECT_EQ(outcome["unknownMethod"], "undefined");
  EXPECT_EQ(outcome["stillWorks"], "ok");
  // Flushing the method queues runs anything still queued. An echoVoidCalls of 0 then shows that
  // none of the three bad touch calls reached the module.
  runtime_->bridge().flushMethodQueues();
  EXPECT_EQ(RuntimeObservations::echoVoidCalls, 0);
}

TEST_F(ScriptRuntimeTest, NonFiniteNumbersReachPlayerAndNowPlaying) {
  // The environment variable is set before startWith, so Player and NowPlaying connect to the
  // private bus. Their MPRIS output can then be read back without touching the session's own bus.
  PrivateBus bus;
  ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
  startWith(R"JS(
run(async () => {
  const { Player, NowPlaying, RuntimeEcho } = NativeModules;
  const attempt = (f) => { try { f(); return "ok"; } catch (e) { return e.name + ": " + e.message; } };
  const outcome = {};
  for (const n of [NaN, Infinity, -Infinity]) {
    outcome["echo " + n] = await RuntimeEcho.echoNumber(n);
    outcome["setSpeed " + n] = attempt(() => Player.setSpeed(n));
    outcome["setVolume " + n] = attempt(() => Player.setVolume(n));
    outcome["seek " + n] = attempt(() => Player.seek(n));
  }
  outcome.setInfo = attempt(() => NowPlaying.setInfo("Title", "Artist", NaN, Infinity));
  outcome.load = await Player.load("file:///nonexistent/track.m4a", NaN).then(() => "resolved", (e) => e.code);
  report("outcome", outcome);
});
)JS");
  Value outcome = waitForReport("outcome");
  EXPECT_EQ(outcome["load"], "resolved");
  EXPECT_EQ(outcome["setInfo"], "ok");
  for (const char* n : {"NaN", "Infinity", "-Infinity"}) {
    SCOPED_TRACE(n);
    // encodeForScript writes each echoed value as script text, which must read exactly NaN,
    // Infinity or -Infinity.
    EXPECT_EQ(encodeForScript(outcome[std::string("echo ") + n]), n);
    for (const char* method : {"setSpeed ", "setVolume ", "seek "}) EXPECT_EQ(outcome[method + std::string(n)], "ok");
  }
  // The non-finite duration and position reached NowPlaying: no length, position 0.
  BusClient client(bus.address(), "org.mpris.MediaPlayer2.nelm");
  VariantPtr metadata;
  // setInfo reaches the bus asynchronously, so Metadata is polled until its title reads "Title".
  runMainLoopUntil(
      [&] {
        metadata = client.get("org.mpris.MediaPlayer2.Player", "Metadata");
        if (!metadata) return false;
        VariantPtr title(g_variant_lookup_value(metadata.get(), "xesam:title", G_VARIANT_TYPE_STRING));
        return title && std::string(g_variant_get_string(title.get(), nullptr)) == "Title";
      },
      30s);
  ASSERT_TRUE(metadata);
  VariantPtr title(g_variant_lookup_value(metadata.get(), "xesam:title", G_VARIANT_TYPE_STRING));
  ASSERT_TRUE(title) << "setInfo never reached NowPlaying";
  EXPECT_EQ(g_variant_lookup_value(metadata.get(), "mpris:length", nullptr), nullptr);
  VariantPtr position = client.get("org.mpris.MediaPlayer2.Player", "Position");
  ASSERT_TRUE(position);
  EXPECT_EQ(g_variant_get_int64(position.get()), 0);
}

TEST_F(ScriptRuntimeTest, LinkingGivesTheFirstAddressAsInitialAndAnnouncesLaterOnes) {
  // Both addresses opened before start() are queued, and getInitialURL must answer with the first.
  // The address opened after the page runs must arrive through the "url" event, with its quote and
  // closing script tag intact.
  prepare(R"JS(
run(async () => {
  Linking.addEventListener("url", (event) => report("later", event.url));
  report("initial", await Linking.getInitialURL());
});
)JS");
  runtime_->openURL("https://www.youtube.com/watch?v=first");
  runtime_->openURL("https://www.youtube.com/watch?v=second");  // before the page: not the initial one
  runtime_->start();
  EXPECT_EQ(waitForReport("initial"), "https://www.youtube.com/watch?v=first");
  runtime_->openURL("https://www.youtube.com/watch?v=third\"</script>");
  EXPECT_EQ(waitForReport("later"), "https://www.youtube.com/watch?v=third\"</script>");
}

// Two components are registered, and only "NelmPlayer" may run. It must receive the initial props
// and a root element whose id is "root", and the started handler must fire.
TEST_F(ScriptRuntimeTest, RunApplicationReceivesTheRootNameAndInitialProperties) {
  bool started = false;
  prepare(R"JS(
AppRegistry.registerComponent("Other", () => () => report("wrong", true));
AppRegistry.registerComponent("NelmPlayer", () => (props, root) => {
  report("props", { props, rootId: root.id, hasModules: typeof NativeModules.RuntimeEcho.echoText });
});
)JS",
          Value{{"initialUrl", ""}});
  runtime_->setApplicationStartedHandler([&] { started = true; });
  runtime_->start();
  EXPECT_EQ(waitForReport("props"),
            (Value{{"props", {{"initialUrl", ""}}}, {"rootId", "root"}, {"hasModules", "function"}}));
  EXPECT_TRUE(runMainLoopUntil([&] { return started; }, 20s));
  // The absence of a "wrong" report shows that the "Other" component never ran.
  EXPECT_FALSE(RuntimeObservations::report("wrong"));
}

// Focus moves from a text input to a checkbox, and the handler must see editing turn true and then
// false. Grabbing GTK focus first gives the web view keyboard focus, so the page's focus changes
// are delivered.
TEST_F(ScriptRuntimeTest, FocusedEditableElementIsReported) {
  std::vector<bool> changes;
  prepare(R"JS(
run((props, root) => {
  const field = document.createElement("input");
  const box = document.createElement("input");
  box.type = "checkbox";
  root.append(field, box);
  field.focus();
  setTimeout(() => { box.focus(); setTimeout(() => report("done", true), 300); }, 300);
});
)JS");
  runtime_->setEditingChangedHandler([&](bool editing) { changes.push_back(editing); });
  gtk_widget_grab_focus(runtime_->widget());
  runtime_->start();
  waitForReport("done");
  // The editing changes are delivered asynchronously, so the test waits until both have arrived.
  EXPECT_TRUE(runMainLoopUntil([&] { return changes.size() >= 2; }, 10s));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // isEditingInPage must agree with the last change delivered.
  EXPECT_FALSE(runtime_->isEditingInPage());
}

}  // namespace
}  // namespace nelm::test

namespace nelm::test {
namespace {

// The shipped reference UI runs its root component without an error, with whichever modules this
// build has (it leaves out the features of modules that are missing).
TEST(ReferenceScriptUi, RunsItsRootComponent) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempDir data;
  // Both XDG directories point into a temporary directory, so whatever the reference UI stores
  // stays out of the user's home. The test passes once the started handler fires within 60
  // seconds.
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  ScopedEnv configHome("XDG_CONFIG_HOME", data.path());
  MainThreadScope mainThread;
  auto runtime = std::make_unique<ScriptRuntime>(std::string(NELM_TEST_SOURCE_DIR) + "/resources", "NelmPlayer",
                                                 Value{{"initialUrl", ""}});
  bool started = false;
  runtime->setApplicationStartedHandler([&] { started = true; });
  runtime->start();
  EXPECT_TRUE(runMainLoopUntil([&] { return started; }, 60s));
}

}  // namespace
}  // namespace nelm::test
