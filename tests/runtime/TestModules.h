#pragma once
// Modules that exist only in the runtime tests, registered by this test program:
//   RuntimeEcho    promise methods for each argument type, a rejection, a value with -Infinity,
//                  and one method without a promise
//   RuntimeTicker  an event module that sends numbered events (at once, or as a steady stream)
//                  and counts its listener hooks
//   RuntimeProbe   where a test page reports what it saw: report(name, jsonText)

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "Platform/Value.h"

namespace nelm::test {

// What the test page reported, and the ticker's hook counts. Reset by each test.
struct RuntimeObservations {
  static void reset();
  // The value last reported under `name`, parsed (Infinity, -Infinity and NaN accepted).
  static std::optional<Value> report(const std::string& name);
  static std::atomic<int> firstListenerCalls;
  static std::atomic<int> lastListenerCalls;
  static std::atomic<int> echoVoidCalls;
};

// The malicious title the ticker sends with "onTitle" and the tests expect back unchanged.
std::string maliciousTitle();

}  // namespace nelm::test
