#include "Framework/ScriptChannel.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "Framework/ModuleExportTable.h"
#include "Framework/ScriptEncoding.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"

namespace nelm {

namespace {

constexpr std::uint64_t kPageIdMask = 0xFFFFFFFFull;
constexpr size_t kMaxEntriesPerBatch = 1000;

}  // namespace

// Entries for the page, filled from any thread. A prompt entry is sent on the next main-loop turn
// with everything before it; steady entries wait up to the steady delay (shorter while the page
// is shown than while it is hidden, and shorter still for lively ones), so a stream of them costs
// one script per delay instead of one per entry. Entries always go out in the order they were added. Shared with the queued
// flushes, so a flush that runs after the channel is gone finds no backend and does nothing.
class ScriptChannel::Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(ScriptChannelBackend& backend) : backend_(&backend) {}

  void add(EventDelivery delivery, Entry entry) {
    bool flushNow = false;
    std::optional<std::chrono::milliseconds> flushAfter;
    std::uint64_t timer = 0;
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
      if (delivery == EventDelivery::prompt) {
        flushNow = !promptScheduled_;
        promptScheduled_ = true;
      } else if (!promptScheduled_) {
        const std::chrono::milliseconds delay = !pageVisible_                         ? delays_.hidden
                                                : delivery == EventDelivery::lively ? delays_.lively
                                                                                    : delays_.shown;
        const auto due = std::chrono::steady_clock::now() + delay;
        // A timer armed for later than this entry may wait is forgotten for a new one.
        if (!timerScheduled_ || due < due_) {
          timerScheduled_ = true;
          due_ = due;
          timer = ++timer_;
          flushAfter = delay;
        }
      }
    }
    if (flushNow) scheduleFlush();
    if (flushAfter) {
      MainQueue::after(*flushAfter, [self = shared_from_this(), timer] { self->timerFired(timer); });
    }
  }

  // Main thread. Sends what has gathered, at most kMaxEntriesPerBatch entries per batch so the
  // page never has to read one huge batch; the rest follows on the next turn.
  void flush() {
    std::vector<Entry> entries;
    bool more;
    {
      std::lock_guard lock(mutex_);
      size_t count = 0;
      for (size_t bytes = 0; count < std::min(entries_.size(), kMaxEntriesPerBatch); ++count) {
        bytes += entries_[count].json.size();
        if (count > 0 && bytes > kMaxScriptText) break;  // a large entry goes in a batch of its own
      }
      entries.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.begin() + count));
      entries_.erase(entries_.begin(), entries_.begin() + count);
      more = !entries_.empty();
      promptScheduled_ = more;
    }
    if (more) scheduleFlush();
    if (entries.empty() || !backend_) return;
    size_t size = 2;
    bool tagged = false;
    for (const auto& entry : entries) {
      size += entry.json.size() + 1;
      tagged = tagged || entry.tagged;
    }
    std::string batch;
    try {
      batch.reserve(size);
    } catch (const std::exception&) {
      Log::line("[Nelm] " + std::to_string(entries.size()) + " entries for the page dropped: out of memory");
      return;
    }
    batch += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) batch += ',';
      batch += entries[i].json;
    }
    batch += ']';
    backend_->deliverBatch(batch, tagged);
  }

  // Main thread. A page that becomes visible gets what waits for it at once, and the hidden
  // page's timer is forgotten: the steady events after that go out at the shown pace.
  void setPageVisible(bool visible) {
    bool catchUp;
    {
      std::lock_guard lock(mutex_);
      bool shown = visible && !pageVisible_;
      catchUp = shown && timerScheduled_ && !promptScheduled_;
      pageVisible_ = visible;
      if (catchUp) promptScheduled_ = true;
      if (shown && timerScheduled_) {
        timerScheduled_ = false;
        ++timer_;
      }
    }
    if (catchUp) scheduleFlush();
  }

  void setSteadyDelays(SteadyDelays delays) {
    std::lock_guard lock(mutex_);
    delays_ = delays;
  }

  // Main thread.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  void detach() {
    clear();
    backend_ = nullptr;
  }

 private:
  // A flush on the next main-loop turn.
  void scheduleFlush() {
    MainQueue::async([self = shared_from_this()] { self->flush(); });
  }
  // A timer forgotten since it was armed (see setPageVisible) does nothing.
  void timerFired(std::uint64_t timer) {
    {
      std::lock_guard lock(mutex_);
      if (timer != timer_) return;
      timerScheduled_ = false;
    }
    flush();
  }

  std::mutex mutex_;
  std::deque<Entry> entries_;
  bool promptScheduled_ = false;  // a flush is queued for the next turn
  bool timerScheduled_ = false;   // a flush waits for the steady delay
  std::chrono::steady_clock::time_point due_;  // when it is due
  std::uint64_t timer_ = 0;       // the armed timer's number; older ones are forgotten
  bool pageVisible_ = true;
  SteadyDelays delays_;
  ScriptChannelBackend* backend_;  // main thread only
};

ScriptChannel::ScriptChannel(ScriptChannelBackend& backend, std::string rootComponentName, Value initialProperties)
    : backend_(backend),
      rootComponentName_(std::move(rootComponentName)),
      initialProperties_(initialProperties.is_object() ? std::move(initialProperties) : Value::object()),
      outbox_(std::make_shared<Outbox>(backend)),
      bridge_(std::make_unique<Bridge>(*this)) {}

ScriptChannel::~ScriptChannel() {
  outbox_->detach();
  bridge_.reset();
}

Value ScriptChannel::moduleTable() {
  Value modules = Value::array();
  for (const auto& moduleClass : ModuleRegistry::shared().modules()) {
    Value methods = Value::array();
    for (size_t i = 0; i < moduleClass.signatures.size(); ++i) {
      const MethodSignature& signature = moduleClass.signatures[i];
      Value args = Value::array();
      for (ArgType type : signature.args) args.push_back(argTypeName(type));
      methods.push_back({{"name", moduleClass.scriptName(i)}, {"args", args}, {"promise", signature.isPromise}});
    }
    modules.push_back({{"name", moduleClass.name}, {"events", moduleClass.isEventModule}, {"methods", methods}});
  }
  return modules;
}

std::uint64_t ScriptChannel::tagged(std::uint64_t pageId) const {
  return (static_cast<std::uint64_t>(generation_.load()) << 32) | (pageId & kPageIdMask);
}

void ScriptChannel::receive(const std::string& messageText) {
  Value message = Value::parse(messageText, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  const Value& type = message.value("type", Value());
  if (!type.is_string()) return;
  const std::string& kind = type.get_ref<const std::string&>();
  if (kind == "call") {
    handleCall(message);
  } else if (kind == "listen" || kind == "unlisten") {
    handleListener(message, kind == "listen");
  } else if (kind == "hello") {
    linkingStarted_ = true;
  } else if (kind == "ready") {
    Value params{{"rootTag", kRootTag}, {"initialProps", initialProperties_}};
    outbox_->add(EventDelivery::prompt, entryOf(Value{{"run", rootComponentName_}, {"params", params}}));
  } else if (kind == "started") {
    if (started_) started_();
  } else if (kind == "inputHandled") {
    if (inputHandled_) inputHandled_();
  } else if (kind == "scriptStarted") {
    const Value& ticket = message.value("ticket", Value());
    if (ticket.is_number_unsigned() && scriptStarted_) scriptStarted_(ticket.get<std::uint64_t>());
  } else if (kind == "editing") {
    const Value& value = message.value("value", Value());
    if (!value.is_boolean() || value.get<bool>() == editing_) return;
    editing_ = value.get<bool>();
    if (editingChanged_) editingChanged_(editing_);
  } else if (kind == "initialURL") {
    const Value& id = message.value("id", Value());
    if (!id.is_number_unsigned()) return;
    Value url = initialURL_ ? Value(*initialURL_) : Value();
    outbox_->add(EventDelivery::prompt, entryOf(Value{{"settle", id}, {"ok", true}, {"value", url}}));
  }
}

void ScriptChannel::handleCall(const Value& message) {
  const Value& id = message.value("id", Value());
  if (!id.is_number_unsigned()) return;  // nothing to answer to
  std::uint64_t pageId = id.get<std::uint64_t>() & kPageIdMask;
  const Value& module = message.value("module", Value());
  const Value& method = message.value("method", Value());
  std::optional<std::string> problem;
  if (!module.is_string() || !method.is_string()) {
    problem = "a call needs a module and a method name";
  } else {
    problem = bridge_->call(tagged(pageId), module.get<std::string>(), method.get<std::string>(),
                            message.value("args", Value::array()));
  }
  if (problem) outbox_->add(EventDelivery::prompt, entryOf(Value{{"refused", pageId}, {"message", *problem}}));
}

void ScriptChannel::handleListener(const Value& message, bool add) {
  const Value& module = message.value("module", Value());
  if (!module.is_string()) return;
  const std::string& name = module.get_ref<const std::string&>();
  if (!add && listeners_[name] == 0) return;  // more removals than additions change nothing
  auto problem = add ? bridge_->addListener(name) : bridge_->removeListener(name);
  if (problem) return;
  listeners_[name] += add ? 1 : -1;
}

void ScriptChannel::pageStarted() {
  {
    std::lock_guard lock(generationMutex_);  // see promiseSettled
    generation_.fetch_add(1);
  }
  for (auto& [module, count] : listeners_) {
    for (; count > 0; --count) bridge_->removeListener(module);
  }
  listeners_.clear();
  outbox_->clear();
  linkingStarted_ = false;
  if (editing_) {
    editing_ = false;
    if (editingChanged_) editingChanged_(false);
  }
}

void ScriptChannel::openURL(const std::string& url) {
  if (!linkingStarted_ && !initialURL_) initialURL_ = url;
  if (linkingStarted_) outbox_->add(EventDelivery::prompt, entryOf(Value{{"url", url}}));
}

void ScriptChannel::announceHostChange(const std::string& what) {
  outbox_->add(EventDelivery::prompt, entryOf(Value{{"hostChange", what}}));
}

void ScriptChannel::promiseSettled(std::uint64_t callId, const Settlement& settlement) {
  if ((callId >> 32) != generation_.load()) return;  // for a page that is gone (checked again below)
  Entry text = settlementEntry(callId & kPageIdMask, settlement);
  if (text.json.empty()) return;
  std::lock_guard lock(generationMutex_);
  if ((callId >> 32) != generation_.load()) return;
  outbox_->add(EventDelivery::prompt, std::move(text));
}

void ScriptChannel::methodReturned(std::uint64_t) {}

void ScriptChannel::eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) {
  if (auto entry = eventEntry(module, name, body)) outbox_->add(EventDelivery::prompt, std::move(*entry));
}

void ScriptChannel::steadyEventSent(const std::string& module, const std::string& name,
                                    const std::optional<Value>& body, EventDelivery delivery) {
  if (auto entry = eventEntry(module, name, body)) outbox_->add(delivery, std::move(*entry));
}

void ScriptChannel::setPageVisible(bool visible) { outbox_->setPageVisible(visible); }

void ScriptChannel::setSteadyDelays(SteadyDelays delays) { outbox_->setSteadyDelays(delays); }

ScriptChannel::Entry ScriptChannel::entryOf(const Value& value) {
  Entry entry;
  entry.json = encodeAsJson(value, &entry.tagged);
  return entry;
}

ScriptChannel::Entry ScriptChannel::settlementEntry(std::uint64_t pageId, const Settlement& settlement) {
  using P = ScriptPart;
  const std::string id = std::to_string(pageId);
  auto rejection = [&](Entry& entry, std::string_view code, std::string_view message) {
    return appendForScript(entry.json, {P::raw(R"({"code":)"), P::string(code), P::raw(R"(,"message":)"), P::string(message),
                                        P::raw(R"(,"ok":false,"settle":)"), P::raw(id), P::raw("}")}, &entry.tagged);
  };
  Entry entry;
  auto failure = settlement.resolved
                     ? appendForScript(entry.json, {P::raw(R"({"ok":true,"settle":)"), P::raw(id), P::raw(R"(,"value":)"),
                                                    P::of(settlement.value), P::raw("}")}, &entry.tagged)
                     : rejection(entry, settlement.code, settlement.message);
  if (!failure) return entry;
  // The answer cannot reach the page as it is: the call still settles, with a rejection that
  // says why.
  entry = Entry{};
  if (rejection(entry, kEncodeFailedCode, encodeFailureMessage(*failure))) {
    Log::line("[Nelm] an answer for the page could not be written");
  }
  return entry;
}

std::optional<ScriptChannel::Entry> ScriptChannel::eventEntry(const std::string& module, const std::string& name,
                                                              const std::optional<Value>& body) {
  using P = ScriptPart;
  Entry entry;
  auto failure = body ? appendForScript(entry.json, {P::raw(R"({"event":)"), P::string(name), P::raw(R"(,"module":)"),
                                                     P::string(module), P::raw(R"(,"body":)"), P::of(*body), P::raw("}")},
                                        &entry.tagged)
                      : appendForScript(entry.json, {P::raw(R"({"event":)"), P::string(name), P::raw(R"(,"module":)"),
                                                     P::string(module), P::raw("}")}, &entry.tagged);
  if (!failure) return entry;
  Log::line("[Nelm] event " + module + "." + name + " dropped: " + encodeFailureMessage(*failure));
  return std::nullopt;
}

}  // namespace nelm
