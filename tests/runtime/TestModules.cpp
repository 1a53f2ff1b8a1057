/*
 * Provides three script-visible modules for the runtime tests, and the shared observations they
 * write into. RuntimeEcho resolves or rejects with whatever it was given, RuntimeTicker emits
 * events and counts listener-count transitions, and RuntimeProbe stores each page report as JSON
 * text under its name. The registrations at the end bind each method to a signature string, and
 * calls from the page are checked against it. RuntimeObservations reads the reports under the same
 * mutex RuntimeProbe writes with, and keeps its counters in atomics, because module methods and
 * the test's polling loop both touch this state.
 */
#include "tests/runtime/TestModules.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "Framework/ModuleExportTable.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

namespace {

// Guards reports(). Each of report, reset and RuntimeObservations::report takes this lock before
// touching the map.
std::mutex reportsMutex;
// The map is a function-local static, built on its first use rather than at static initialisation.
std::map<std::string, std::string>& reports() {
  static std::map<std::string, std::string> map;
  return map;
}

class RuntimeEcho : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  void echoText(const std::string& text, ResolveCallback resolve, RejectCallback) { resolve(text); }
  void echoNumber(double number, ResolveCallback resolve, RejectCallback) { resolve(number); }
  void echoBoolean(bool flag, ResolveCallback resolve, RejectCallback) { resolve(flag); }
  void echoNothing(ResolveCallback resolve, RejectCallback) { resolve(nullptr); }
  // The two texts become the rejection's code and message. std::nullopt means no extra data goes
  // with them.
  void fail(const std::string& code, const std::string& message, ResolveCallback, RejectCallback reject) {
    reject(code, message, std::nullopt);
  }
  void levels(ResolveCallback resolve, RejectCallback) {
    // Beside the numbers, texts that spell them or lead with the high surrogate that tags them on
    // the way (the bytes of a lone one, and a whole character that starts with it).
    resolve(Value{{"rms", -std::numeric_limits<double>::infinity()},
                  {"peak", std::numeric_limits<double>::infinity()},
                  {"silence", std::nan("")},
                  {"list", {1.5, nullptr, "x", "-Infinity", "\xED\xAF\xBF-Infinity", "\xF4\x8F\xB0\x80NaN"}}});
  }
  // touch has no resolve or reject, so on the script side it is a void method, and bad arguments
  // throw there instead of rejecting. The counter shows whether any call got through.
  void touch(const std::string&) { ++RuntimeObservations::echoVoidCalls; }
};

class RuntimeTicker : public EventModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  std::vector<std::string> eventNames() const override { return {"onTick", "onDone", "onTitle"}; }
  // Sends "onTick" `count` times ({"n": i, "level": -Infinity}), then "onDone" without a body.
  void send(double count) {
    // Exported numbers arrive as doubles, and count is truncated. For example, 2.9 sends two
    // ticks, while zero, a negative count or NaN send none and go straight to "onDone".
    for (int i = 0; i < static_cast<int>(count); ++i) {
      emitEvent("onTick", Value{{"n", i}, {"level", -std::numeric_limits<double>::infinity()}});
    }
    // "onDone" carries no body, so its listeners receive no arguments.
    emitEvent("onDone");
  }
  void sendTitle() { emitEvent("onTitle", Value{{"title", maliciousTitle()}}); }
  // Sends "onTick" `count` times as a steady stream, one every `intervalMs`, then "onDone" (as a
  // player's position reports go out). Blocks the ticker's method queue meanwhile.
  void stream(double count, double intervalMs) {
    for (int i = 0; i < static_cast<int>(count); ++i) {
      // There is no pause before the first tick, so count ticks take (count−1)×intervalMs. For
      // example, 5 ticks at 100 ms take about 400 ms.
      if (i > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(intervalMs));
      emitEvent("onTick", Value{{"n", i}}, EventDelivery::steady);
    }
    emitEvent("onDone");
  }

 protected:
  // The EventModule base calls these two hooks on listener-count transitions. The tests read the
  // counters to check how often each fired.
  void firstListenerAdded() override { ++RuntimeObservations::firstListenerCalls; }
  void lastListenerRemoved() override { ++RuntimeObservations::lastListenerCalls; }
};

class RuntimeProbe : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  // A later report under the same name replaces the earlier one. The text is parsed only when it
  // is read.
  void report(const std::string& name, const std::string& json) {
    std::lock_guard lock(reportsMutex);
    reports()[name] = json;
  }
};

// Each signature string gives the type of every argument. Calls from the page are checked against
// it, which produces the invalid_arguments messages the tests expect.
const ModuleRegistration initialize_RuntimeEcho = ModuleRegistration::of<RuntimeEcho>(
    "RuntimeEcho",
    ModuleExportTable{"",
                      {
                          exportMethod<&RuntimeEcho::echoText>(
                              "echoText:(text)text resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::echoNumber>(
                              "echoNumber:(number)number resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::echoBoolean>(
                              "echoBoolean:(boolean)flag resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::echoNothing>(
                              "echoNothing:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::fail>("fail:(text)code message:(text)message "
                                                           "resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::levels>("levels:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                          exportMethod<&RuntimeEcho::touch>("touch:(text)text"),
                      }});

const ModuleRegistration initialize_RuntimeTicker = ModuleRegistration::of<RuntimeTicker>(
    "RuntimeTicker", ModuleExportTable{"",
                                       {
                                           exportMethod<&RuntimeTicker::send>("send:(number)count"),
                                           exportMethod<&RuntimeTicker::sendTitle>("sendTitle"),
                                           exportMethod<&RuntimeTicker::stream>("stream:(number)count every:(number)intervalMs"),
                                       }});

const ModuleRegistration initialize_RuntimeProbe = ModuleRegistration::of<RuntimeProbe>(
    "RuntimeProbe",
    ModuleExportTable{"", {exportMethod<&RuntimeProbe::report>("report:(text)name json:(text)json")}});

}  // namespace

// These are atomics because module methods and the test's polling loop both read and write them.
std::atomic<int> RuntimeObservations::firstListenerCalls{0};
std::atomic<int> RuntimeObservations::lastListenerCalls{0};
std::atomic<int> RuntimeObservations::echoVoidCalls{0};

// The lock covers the map. The counters are atomics and are reset under the same lock only as a
// side effect.
void RuntimeObservations::reset() {
  std::lock_guard lock(reportsMutex);
  reports().clear();
  firstListenerCalls = 0;
  lastListenerCalls = 0;
  echoVoidCalls = 0;
}

std::optional<Value> RuntimeObservations::report(const std::string& name) {
  std::lock_guard lock(reportsMutex);
  auto it = reports().find(name);
  if (it == reports().end()) return std::nullopt;
  // parseHostLine reads back the NaN and Infinity words that the prelude's text() writes.
  return parseHostLine(it->second);
}

// The title mixes quotes, a backslash, a closing and opening script tag, line and paragraph
// separators, template syntax and backticks. It checks that nothing on the way to the page treats
// it as code or markup.
std::string maliciousTitle() {
  return "Quote \" and ' back\\slash </script><script>alert(1)</script> line\u2028para\u2029 ${x} `tick` \xE2\x80\xA8 end";
}

}  // namespace nelm::test
