/*
 * Drives the module bridge from JSON lines. handleLine sorts each input line into a listener
 * change, a method call or an added command, and hands calls and listener changes to the Bridge,
 * which answers through the BridgeDelegate overrides further down. The answers are built as text
 * with appendForScript and leave through writeText, whose mutex keeps lines from different threads
 * whole. An unusable line or an answer that cannot be encoded becomes an "error" line instead of
 * stopping anything. drain lets a caller wait for outstanding promises before it stops.
 */
#include "Framework/HeadlessHost.h"

#include <chrono>
#include <thread>

#include "Framework/ScriptEncoding.h"

namespace nelm {

HeadlessHost::HeadlessHost(std::function<void(const std::string&)> writeLine)
    : writeLine_(std::move(writeLine)), bridge_(std::make_unique<Bridge>(*this)) {}

HeadlessHost::~HeadlessHost() { bridge_.reset(); }

void HeadlessHost::addCommand(const std::string& key,
                              std::function<void(const Value& line, const Reply& reply)> handler) {
  commands_[key] = std::move(handler);
}

void HeadlessHost::write(const Value& line) {
  std::string text;
  // appendForScript returns a failure when the value cannot be written. An "error" object naming
  // the reason takes its place, and when even that fails the line is dropped.
  if (auto failure = appendForScript(text, {ScriptPart::of(line)})) {
    if (appendForScript(text, {ScriptPart::raw(R"({"error":)"), ScriptPart::string(encodeFailureMessage(*failure)),
                               ScriptPart::raw("}")}))
      return;
  }
  writeText(text);
}

void HeadlessHost::writeText(const std::string& text) {
  std::lock_guard lock(outputMutex_);
  writeLine_(text);
}

void HeadlessHost::writeError(const std::string& message) { write(Value{{"error", message}}); }

void HeadlessHost::handleLine(const std::string& line) {
  // A line holding only spaces, tabs or carriage returns is skipped without an error line.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Parsing without exceptions turns malformed JSON into a discarded value, so bad input reaches
  // the error branch instead of throwing.
  Value request = Value::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    writeError("not a JSON object: " + line);
    return;
  }
  // These keys are checked before the call keys, and "listen" wins over "unlisten". So
  // {"listen":"M","id":1} only adds a listener.
  if (request.contains("listen") || request.contains("unlisten")) {
    bool add = request.contains("listen");
    const Value& module = add ? request["listen"] : request["unlisten"];
    if (!module.is_string()) return writeError("listen and unlisten take a module name");
    auto problem = add ? bridge_->addListener(module.get<std::string>())
                       : bridge_->removeListener(module.get<std::string>());
    if (problem) writeError(*problem);
    return;
  }
  // Any one of the three keys makes the line a call. So {"module":"M"} alone gets the id error,
  // not "unknown request".
  if (request.contains("id") || request.contains("module") || request.contains("method")) {
    const Value& id = request.value("id", Value());
    const Value& module = request.value("module", Value());
    const Value& method = request.value("method", Value());
    // Only whole numbers from zero up pass: 7 does, while -1 and 2.5 are refused.
    if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
      return writeError("a call needs a whole, non-negative \"id\"");
    }
    if (!module.is_string() || !method.is_string()) return writeError("a call needs \"module\" and \"method\" texts");
    // A missing "args" becomes an empty array. Its shape is left for the bridge to judge.
    Value args = request.value("args", Value::array());
    auto problem = bridge_->call(id.get<std::uint64_t>(), module.get<std::string>(), method.get<std::string>(), args);
    if (problem) writeError(*problem);
    return;
  }
  // commands_ is a std::map, so keys are tried in sorted order and the first key present in the
  // line wins. A line with both "a" and "b" runs only "a".
  for (const auto& [key, handler] : commands_) {
    if (request.contains(key)) {
      handler(request, [this](const Value& reply) { write(reply); });
      return;
    }
  }
  writeError("unknown request: " + line);
}

// Flushes the method queues once, then polls pendingPromises every 5 ms. With seconds = 0.5 that
// is at most about 100 polls before it returns false with promises still pending.
bool HeadlessHost::drain(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bridge_->flushMethodQueues();
  while (bridge_->pendingPromises() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void HeadlessHost::promiseSettled(std::uint64_t callId, const Settlement& settlement) {
  using P = ScriptPart;
  const std::string id = std::to_string(callId);
  auto rejection = [&](std::string& text, std::string_view code, std::string_view message) {
    return appendForScript(text, {P::raw(R"({"id":)"), P::raw(id), P::raw(R"(,"reject":{"code":)"), P::string(code),
                                  P::raw(R"(,"message":)"), P::string(message), P::raw("}}")});
  };
  std::string text;
  // A resolution writes only the value. A rejection writes code and message, and any PlatformError
  // is left out of the line.
  auto failure = settlement.resolved ? appendForScript(text, {P::raw(R"({"id":)"), P::raw(id), P::raw(R"(,"resolve":)"),
                                                              P::of(settlement.value), P::raw("}")})
                                     : rejection(text, settlement.code, settlement.message);
  // An answer that cannot be written still settles its call, with a rejection that says why.
  if (failure && rejection(text, kEncodeFailedCode, encodeFailureMessage(*failure))) return;
  writeText(text);
}

// Marks the end of a call to a method without a promise, so the caller knows that id has no answer
// to come.
void HeadlessHost::methodReturned(std::uint64_t callId) { write(Value{{"id", callId}, {"done", true}}); }

void HeadlessHost::eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) {
  using P = ScriptPart;
  std::string text;
  // The body key is left out entirely, not written as null, when the event has no body.
  auto failure = body ? appendForScript(text, {P::raw(R"({"body":)"), P::of(*body), P::raw(R"(,"event":)"),
                                               P::string(name), P::raw(R"(,"module":)"), P::string(module), P::raw("}")})
                      : appendForScript(text, {P::raw(R"({"event":)"), P::string(name), P::raw(R"(,"module":)"),
                                               P::string(module), P::raw("}")});
  // An event that cannot be encoded becomes an error line naming module and event, and the event
  // itself is not sent.
  if (failure) return writeError("event " + module + "." + name + " dropped: " + encodeFailureMessage(*failure));
  writeText(text);
}

}  // namespace nelm
