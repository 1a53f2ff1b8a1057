#pragma once
// The JSON-lines protocol of nelm-host, which loads every module without a UI:
//
// in:  {"id":N,"module":"M","method":"m","args":[...]}   calls a method
//      {"listen":"M"} / {"unlisten":"M"}                 one listener more / fewer for module M
//      {"<command>": ...}                                 a command added with addCommand
// out: {"id":N,"resolve":VALUE}
//      {"id":N,"reject":{"code":"...","message":"..."}}
//      {"id":N,"done":true}                               a method without promise has returned
//      {"module":"M","event":"name","body":{...}}         ("body" left out for an event without one)
//      {"error":"..."}                                    a line it cannot use; never fatal
// Non-finite numbers go out as Infinity, -Infinity and NaN; a number argument that JSON cannot
// write comes in as {"$number":"NaN"}, {"$number":"Infinity"} or {"$number":"-Infinity"}.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Framework/Bridge.h"

namespace nelm {

class HeadlessHost : public BridgeDelegate {
 public:
  // `writeLine` receives each output line without its line break; it is called under the
  // host's output lock, from any thread.
  explicit HeadlessHost(std::function<void(const std::string&)> writeLine);
  ~HeadlessHost() override;

  // A command line {"<key>": ...}: `handler` gets the whole line and a function that writes one
  // output value as a line. Add commands before the first line arrives.
  using Reply = std::function<void(const Value& line)>;
  void addCommand(const std::string& key, std::function<void(const Value& line, const Reply& reply)> handler);

  // Handles one input line; safe from one reader thread.
  void handleLine(const std::string& line);
  // Waits until every promise has settled or `seconds` have passed; true when none is pending.
  bool drain(double seconds);
  Bridge& bridge() { return *bridge_; }

  // BridgeDelegate
  void promiseSettled(std::uint64_t callId, const Settlement& settlement) override;
  void methodReturned(std::uint64_t callId) override;
  void eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) override;

 private:
  // Writes `line` as one output line; a line that cannot be written (see appendForScript) is
  // replaced by an "error" line that says why.
  void write(const Value& line);
  void writeText(const std::string& text);
  void writeError(const std::string& message);

  std::mutex outputMutex_;
  std::function<void(const std::string&)> writeLine_;
  std::map<std::string, std::function<void(const Value&, const Reply&)>> commands_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace nelm
