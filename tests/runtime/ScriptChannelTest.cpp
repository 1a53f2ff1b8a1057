// The bridge logic without a web view: messages in as the page posts them, batches out as the
// JSON texts the page's receiver would read.
#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ScriptChannel.h"
#include "Framework/ScriptEncoding.h"
#include "tests/runtime/TestModules.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

class RecordingBackend : public ScriptChannelBackend {
 public:
  void deliverBatch(const std::string& entries, bool tagged) override {
    scripts.push_back(entries);
    taggedFlags.push_back(tagged);
  }
  void clear() {
    scripts.clear();
    taggedFlags.clear();
  }
  std::vector<std::string> scripts;
  std::vector<bool> taggedFlags;
};

// What the page's receiver does with a batch: strict JSON, whose tagged texts become the numbers
// they stand for (here by writing them as the literals parseHostLine reads).
Value readBatch(std::string text) {
  for (auto [tag, literal] : {std::pair{kTaggedNaN, "NaN"}, std::pair{kTaggedInfinity, "Infinity"},
                              std::pair{kTaggedMinusInfinity, "-Infinity"}}) {
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) {
      text.replace(at, std::string_view(tag).size(), literal);
    }
  }
  return parseHostLine(text);
}

class ScriptChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { RuntimeObservations::reset(); }

  void post(const Value& message) { channel_.receive(message.dump()); }

  // Runs the main loop until `count` entries have gone out (or 10 s), then returns every entry
  // sent so far, batch by batch.
  std::vector<Value> batches(size_t count) {
    runMainLoopUntil([&] { return entryCount() >= count; }, 10s);
    std::vector<Value> result;
    for (size_t i = 0; i < backend_.scripts.size(); ++i) {
      const std::string& text = backend_.scripts[i];
      const bool tagged = text.find("\\udbff") != std::string::npos;
      EXPECT_EQ(backend_.taggedFlags[i], tagged) << text;
      // Strict JSON (this parser refuses the tags' lone surrogates, which JSON.parse takes).
      if (!tagged) {
        EXPECT_FALSE(Value::parse(text, nullptr, false).is_discarded()) << text;
      }
      result.push_back(readBatch(text));
    }
    return result;
  }
  Value allEntries(size_t count) {
    Value all = Value::array();
    for (const auto& batch : batches(count)) {
      for (const auto& entry : batch) all.push_back(entry);
    }
    return all;
  }

  size_t entryCount() const {
    size_t count = 0;
    for (const auto& script : backend_.scripts) count += readBatch(script).size();
    return count;
  }

  static Value call(std::uint64_t id, const std::string& module, const std::string& method, Value args) {
    return {{"type", "call"}, {"id", id}, {"module", module}, {"method", method}, {"args", std::move(args)}};
  }

  MainThreadScope mainThread_;
  RecordingBackend backend_;
  ScriptChannel channel_{backend_, "NelmPlayer", Value{{"initialUrl", "https://x.test/"}}};
};

TEST_F(ScriptChannelTest, SettlementsOfOneTurnGoOutAsOneBatch) {
  post(call(1, "RuntimeEcho", "echoText", {"a"}));
  post(call(2, "RuntimeEcho", "fail", {"no_ytdlp", "missing"}));
  channel_.bridge().flushMethodQueues();  // both settled before the main loop turns
  auto sent = batches(2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Value{{{"settle", 1}, {"ok", true}, {"value", "a"}},
                            {{"settle", 2}, {"ok", false}, {"code", "no_ytdlp"}, {"message", "missing"}}}));
}

TEST_F(ScriptChannelTest, MalformedMessagesNeverReachAModule) {
  const std::string ignored[] = {
      "{not json", "42", "[]", R"({"type":7})", R"({"type":"call","module":"RuntimeEcho","method":"touch","args":["x"]})",
      R"({"type":"call","id":-1,"module":"RuntimeEcho","method":"touch","args":["x"]})",
      R"({"type":"listen","module":5})", R"({"type":"editing","value":"yes"})",
  };
  for (const auto& text : ignored) channel_.receive(text);
  post(call(3, "Nope", "x", Value::array()));
  post(call(4, "RuntimeEcho", "nope", Value::array()));
  post(call(5, "RuntimeEcho", "touch", {1}));
  post(call(6, "RuntimeEcho", "touch", "x"));
  post(call(7, "RuntimeEcho", "echoNumber", {"3"}));
  post({{"type", "call"}, {"id", 8}, {"module", 1}, {"method", "touch"}});
  Value entries = allEntries(6);
  channel_.bridge().flushMethodQueues();
  EXPECT_EQ(RuntimeObservations::echoVoidCalls, 0);
  EXPECT_FALSE(channel_.isEditing());
  EXPECT_EQ(entries, (Value{
                         {{"refused", 3}, {"message", "unknown module: Nope"}},
                         {{"refused", 4}, {"message", "unknown method: RuntimeEcho.nope"}},
                         {{"refused", 5}, {"message", "RuntimeEcho.touch: argument 1 must be a text"}},
                         {{"refused", 6}, {"message", "RuntimeEcho.touch: arguments must be a list"}},
                         {{"settle", 7},
                          {"ok", false},
                          {"code", "invalid_arguments"},
                          {"message", "RuntimeEcho.echoNumber: argument 1 must be a number"}},
                         {{"refused", 8}, {"message", "a call needs a module and a method name"}},
                     }));
}

TEST_F(ScriptChannelTest, NumberArgumentsTakeEveryJavaScriptNumber) {
  struct Case {
    Value arg;
    std::optional<std::string> echoed;  // the settled value as the page reads it; nothing: refused
  };
  const Case cases[] = {
      {2.5, "2.5"},
      {Value{{"$number", "NaN"}}, "NaN"},
      {Value{{"$number", "Infinity"}}, "Infinity"},
      {Value{{"$number", "-Infinity"}}, "-Infinity"},
      {Value{{"$number", "nan"}}, std::nullopt},
      {Value{{"$number", 1}}, std::nullopt},
      {Value{{"$number", "NaN"}, {"more", 1}}, std::nullopt},
      {Value{{"number", "NaN"}}, std::nullopt},
      {"NaN", std::nullopt},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) post(call(id++, "RuntimeEcho", "echoNumber", {c.arg}));
  Value entries = allEntries(std::size(cases));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (const auto& entry : entries) {
    const auto& c = cases[entry["settle"].get<std::size_t>() - 1];
    SCOPED_TRACE(c.arg.dump());
    if (c.echoed) {
      EXPECT_EQ(entry["ok"], true);
      EXPECT_EQ(encodeForScript(entry["value"]), *c.echoed);
    } else {
      EXPECT_EQ(entry["message"], "RuntimeEcho.echoNumber: argument 1 must be a number");
    }
  }
}

TEST_F(ScriptChannelTest, TextsStayInsideTheirLiteralsAndNonFiniteNumbersSurvive) {
  post({{"type", "listen"}, {"module", "RuntimeTicker"}});
  post(call(0, "RuntimeTicker", "sendTitle", Value::array()));
  // A text that is not valid UTF-8 (a surrogate's bytes), as an extractor might print one.
  channel_.eventSent("RuntimeTicker", "onLone", Value{{"title", std::string("lone \xED\xA0\x80 surrogate")}});
  post(call(2, "RuntimeEcho", "levels", Value::array()));
  Value entries = allEntries(3);
  std::string scripts;
  for (const auto& script : backend_.scripts) scripts += script;
  EXPECT_EQ(scripts.find("</script"), std::string::npos);
  EXPECT_EQ(scripts.find("\u2028"), std::string::npos);
  EXPECT_EQ(scripts.find("\u2029"), std::string::npos);
  ASSERT_EQ(entries.size(), 3u);
  // The ticker's queue and the echo's queue run side by side: find each entry by its kind.
  for (const auto& entry : entries) {
    if (entry.value("event", "") == "onTitle") {
      EXPECT_EQ(entry, (Value{{"event", "onTitle"}, {"module", "RuntimeTicker"}, {"body", {{"title", maliciousTitle()}}}}));
    } else if (entry.contains("event")) {
      EXPECT_EQ(entry["body"]["title"], "lone \uFFFD\uFFFD\uFFFD surrogate");
    } else {
      double rms = entry["value"]["rms"].get<double>();
      EXPECT_TRUE(std::isinf(rms) && rms < 0) << entry.dump();
    }
  }
}

TEST_F(ScriptChannelTest, EventsKeepTheirOrderAcrossScriptsAndThoseWithoutBodyHaveNone) {
  post({{"type", "listen"}, {"module", "RuntimeTicker"}});
  post(call(0, "RuntimeTicker", "send", {2500.0}));
  channel_.bridge().flushMethodQueues();  // all 2501 gathered before the first script goes out
  Value entries = allEntries(2501);
  ASSERT_EQ(entries.size(), 2501u);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(entries[static_cast<size_t>(i)]["body"]["n"], i);
  EXPECT_EQ(entries[2500], (Value{{"event", "onDone"}, {"module", "RuntimeTicker"}}));
  EXPECT_GE(backend_.scripts.size(), 3u);  // no script carries more than a bounded share
}

// Runs every main-loop source that is ready now, without waiting for any.
void runReadySources() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Value tick(int n) { return Value{{"n", n}, {"db", -std::numeric_limits<double>::infinity()}}; }

TEST_F(ScriptChannelTest, SteadyEventsWaitForTheNextPromptEntryAndGoOutAheadOfIt) {
  channel_.setSteadyDelays({std::chrono::hours(1), std::chrono::hours(1)});
  for (int n = 0; n < 3; ++n) channel_.steadyEventSent("RuntimeTicker", "onTick", tick(n));
  runReadySources();
  EXPECT_TRUE(backend_.scripts.empty());  // still within the steady delay
  channel_.eventSent("RuntimeTicker", "onDone", std::nullopt);
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(3));  // after the prompt entry, in the same turn
  auto sent = batches(5);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 5u);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(sent[0][static_cast<size_t>(n)], (Value{{"event", "onTick"}, {"module", "RuntimeTicker"}, {"body", tick(n)}}));
  }
  EXPECT_EQ(sent[0][3], (Value{{"event", "onDone"}, {"module", "RuntimeTicker"}}));
  EXPECT_EQ(sent[0][4]["body"]["n"], 3);
}

TEST_F(ScriptChannelTest, AHiddenPageGetsItsWaitingSteadyEventsAsSoonAsItIsShown) {
  channel_.setSteadyDelays({std::chrono::milliseconds(16), std::chrono::hours(1)});
  channel_.setPageVisible(false);
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(0));
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(1));
  runReadySources();
  EXPECT_TRUE(backend_.scripts.empty());
  channel_.setPageVisible(true);
  Value entries = allEntries(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["body"], tick(0));
  EXPECT_EQ(entries[1]["body"], tick(1));
}

// The hidden page's long wait ends when it is shown: the steady events after that keep the shown
// pace instead of waiting out a timer armed while it was hidden.
TEST_F(ScriptChannelTest, AfterBeingShownSteadyEventsKeepTheShownPace) {
  channel_.setSteadyDelays({std::chrono::milliseconds(20), std::chrono::hours(1)});
  channel_.setPageVisible(false);
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(0));
  runReadySources();
  channel_.setPageVisible(true);
  ASSERT_EQ(allEntries(1).size(), 1u);  // the catch-up
  for (int n = 1; n <= 3; ++n) {
    channel_.steadyEventSent("RuntimeTicker", "onTick", tick(n));
    Value entries = allEntries(static_cast<size_t>(n) + 1);
    ASSERT_EQ(entries.size(), static_cast<size_t>(n) + 1) << "tick " << n << " still waits";
    EXPECT_EQ(entries[static_cast<size_t>(n)]["body"], tick(n));
  }
}

// A shown page's steady events wait long, lively ones (a meter) briefly; a lively event takes the
// steady ones before it along, in order. Hidden, lively events wait as long as steady ones.
TEST_F(ScriptChannelTest, ALivelyEventBringsTheWaitingSteadyOnesForwardWhileShown) {
  channel_.setSteadyDelays({std::chrono::hours(1), std::chrono::hours(1), std::chrono::milliseconds(20)});
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(0));
  runMainLoopUntil([] { return false; }, 100ms);
  EXPECT_TRUE(backend_.scripts.empty()) << "a steady event went out before its time";
  channel_.steadyEventSent("RuntimeTicker", "onLevel", tick(1), EventDelivery::lively);
  channel_.steadyEventSent("RuntimeTicker", "onTick", tick(2));
  Value entries = allEntries(3);
  ASSERT_EQ(entries.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(entries[static_cast<size_t>(n)]["body"], tick(n));

  backend_.clear();
  channel_.setPageVisible(false);
  channel_.steadyEventSent("RuntimeTicker", "onLevel", tick(3), EventDelivery::lively);
  runMainLoopUntil([] { return false; }, 100ms);
  EXPECT_TRUE(backend_.scripts.empty()) << "a hidden page's lively event went out at the shown pace";
}

// A stream from another thread, as the audio engine sends it: steady events with a prompt one
// now and then, over many main-loop turns, shown and then hidden with the default delays.
TEST_F(ScriptChannelTest, ASteadyStreamArrivesCompleteAndInOrderOverManyTurns) {
  constexpr int kEvents = 3000;
  for (bool visible : {true, false}) {
    backend_.clear();
    channel_.setPageVisible(visible);
    std::thread sender([&] {
      for (int n = 0; n < kEvents; ++n) {
        if (n % 250 == 0) channel_.eventSent("RuntimeTicker", "onMark", Value{{"n", n}});
        // Pauses let the main loop turn, so some steady runs go out on their own and the last
        // ones, after the last prompt entry, must.
        if (n % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channel_.steadyEventSent("RuntimeTicker", "onTick", tick(n));
      }
    });
    Value entries = allEntries(kEvents + kEvents / 250);
    sender.join();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kEvents + kEvents / 250)) << "visible " << visible;
    size_t i = 0;
    for (int n = 0; n < kEvents; ++n) {
      if (n % 250 == 0) {
        ASSERT_EQ(entries[i++], (Value{{"event", "onMark"}, {"module", "RuntimeTicker"}, {"body", {{"n", n}}}}));
      }
      ASSERT_EQ(entries[i++], (Value{{"event", "onTick"}, {"module", "RuntimeTicker"}, {"body", tick(n)}})) << n;
    }
  }
}

TEST_F(ScriptChannelTest, ANewPageDropsTheOldPagesListenersAndSettlements) {
  post({{"type", "listen"}, {"module", "RuntimeTicker"}});
  post({{"type", "listen"}, {"module", "RuntimeTicker"}});
  post({{"type", "unlisten"}, {"module", "RuntimeTicker"}});
  post({{"type", "unlisten"}, {"module", "RuntimeTicker"}});
  post({{"type", "unlisten"}, {"module", "RuntimeTicker"}});  // one too many: nothing
  post({{"type", "listen"}, {"module", "RuntimeTicker"}});
  channel_.bridge().flushMethodQueues();
  EXPECT_EQ(RuntimeObservations::firstListenerCalls, 2);
  EXPECT_EQ(RuntimeObservations::lastListenerCalls, 1);

  post(call(9, "RuntimeEcho", "echoText", {"old page"}));
  channel_.pageStarted();  // the reload may overtake the settlement
  channel_.bridge().flushMethodQueues();
  EXPECT_EQ(RuntimeObservations::lastListenerCalls, 2);  // the page's last listener went with it
  post(call(9, "RuntimeEcho", "echoText", {"new page"}));
  allEntries(1);
  runMainLoopUntil([] { return false; }, 100ms);  // anything late would arrive now
  EXPECT_EQ(allEntries(1), (Value{{{"settle", 9}, {"ok", true}, {"value", "new page"}}}));
}

TEST_F(ScriptChannelTest, ReadyRunsTheRootComponentWithItsInitialProperties) {
  bool started = false;
  channel_.setApplicationStartedHandler([&] { started = true; });
  post({{"type", "ready"}});
  EXPECT_EQ(allEntries(1), (Value{{{"run", "NelmPlayer"},
                                   {"params", {{"rootTag", 1}, {"initialProps", {{"initialUrl", "https://x.test/"}}}}}}}));
  EXPECT_FALSE(started);
  post({{"type", "started"}});
  EXPECT_TRUE(started);
}

TEST_F(ScriptChannelTest, LinkingKeepsTheFirstEarlyAddressAndAnnouncesLaterOnes) {
  channel_.openURL("nelm://first");
  channel_.openURL("nelm://second");  // before Linking started: neither initial nor announced
  post({{"type", "hello"}});
  post({{"type", "initialURL"}, {"id", 4}});
  channel_.openURL("nelm://third");
  EXPECT_EQ(allEntries(2), (Value{{{"settle", 4}, {"ok", true}, {"value", "nelm://first"}}, {{"url", "nelm://third"}}}));
}

TEST_F(ScriptChannelTest, HostChangesGoOutInOrderWithTheOtherEntries) {
  post({{"type", "hello"}});
  channel_.openURL("nelm://a");
  channel_.announceHostChange("extractor");
  channel_.openURL("nelm://b");
  EXPECT_EQ(allEntries(3), (Value{{{"url", "nelm://a"}}, {{"hostChange", "extractor"}}, {{"url", "nelm://b"}}}));
}

TEST_F(ScriptChannelTest, InitialURLIsNullWithoutAnEarlyAddress) {
  post({{"type", "hello"}});
  channel_.openURL("nelm://late");
  post({{"type", "initialURL"}, {"id", 1}});
  EXPECT_EQ(allEntries(2), (Value{{{"url", "nelm://late"}}, {{"settle", 1}, {"ok", true}, {"value", nullptr}}}));
}

TEST_F(ScriptChannelTest, EditingChangesAreReportedOncePerChange) {
  std::vector<bool> changes;
  channel_.setEditingChangedHandler([&](bool editing) { changes.push_back(editing); });
  for (bool value : {true, true, false, true}) post({{"type", "editing"}, {"value", value}});
  channel_.pageStarted();  // a new page has nothing focused
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(channel_.isEditing());
}

TEST(ScriptChannelModuleTable, ListsMethodsWithTheirArgumentTypesAndPromises) {
  Value table = ScriptChannel::moduleTable();
  Value echo, ticker;
  for (const auto& module : table) {
    if (module["name"] == "RuntimeEcho") echo = module;
    if (module["name"] == "RuntimeTicker") ticker = module;
  }
  ASSERT_TRUE(echo.is_object());
  EXPECT_EQ(echo["events"], false);
  EXPECT_EQ(echo["methods"][4], (Value{{"name", "fail"}, {"args", {"text", "text"}}, {"promise", true}}));
  EXPECT_EQ(echo["methods"][6], (Value{{"name", "touch"}, {"args", {"text"}}, {"promise", false}}));
  EXPECT_EQ(ticker["events"], true);
  EXPECT_EQ(ticker["methods"][0], (Value{{"name", "send"}, {"args", {"number"}}, {"promise", false}}));
}

}  // namespace
}  // namespace nelm::test
