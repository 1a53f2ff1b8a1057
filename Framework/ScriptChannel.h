#pragma once
// The script side of the bridge, without any UI toolkit: reads the messages the page posts
// (calls, listener changes, its own state), hands calls to the Bridge, and sends settlements,
// events and Linking addresses back as one batch per main-loop turn.
//
// Page → native (JSON text, one object per message):
//   {"type":"hello"}                                  the page's bridge is installed (Linking starts)
//   {"type":"ready"}                                  the document and the bundle have loaded
//   {"type":"started"}                                AppRegistry.runApplication has run
//   {"type":"call","id":N,"module":"M","method":"m","args":[...]}
//   {"type":"listen","module":"M"} / {"type":"unlisten","module":"M"}
//   {"type":"editing","value":true|false}             an editable element gained / lost the focus
//   {"type":"initialURL","id":N}                      Linking.getInitialURL
//   {"type":"inputHandled"}                           the page has handled the user's press or key
//   {"type":"scriptStarted","ticket":N}                a batch the backend sent began to run
//                                                     (the backend's fixed receiving function calls
//                                                     kScriptStartedName first)
// Native → page: one call of the page's receiver per batch, a JSON list of entries in the order
// they arose (sent on the next main-loop turn; a run of steady events only once per steady delay,
// see SteadyDelays):
//   {"settle":N,"ok":true,"value":V} / {"settle":N,"ok":false,"code":"c","message":"m"}
//   {"refused":N,"message":"m"}                       a call that never reached its module
//   {"event":"name","module":"M","body":B}            ("body" left out for an event without one)
//   {"url":"address"}                                 Linking's "url" event
//   {"hostChange":"what"}                             something NelmHost names changed (see
//                                                     ScriptRuntime::announceHostChange)
//   {"run":"Name","params":{"rootTag":1,"initialProps":{...}}}
// Every value is written by encodeAsJson: texts never leave their literals, and non-finite numbers
// travel tagged and arrive as Infinity, -Infinity and NaN. The receiver is one fixed function that
// takes the batch as its argument, so the page compiles nothing per batch.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Framework/Bridge.h"
#include "Platform/Value.h"

namespace nelm {

// What the channel needs from its web view.
class ScriptChannelBackend {
 public:
  virtual ~ScriptChannelBackend() = default;
  // Hands the page's receiver (kReceiverName) one batch: `entries` is the JSON text of a list, and
  // `tagged` says whether it holds tagged non-finite numbers (see encodeAsJson), which the
  // receiver then turns back into numbers. Called on the main thread; must not block.
  virtual void deliverBatch(const std::string& entries, bool tagged) = 0;
};

class ScriptChannel : public BridgeDelegate {
 public:
  // How long steady and lively events (see EventDelivery) may wait for the ones after them before
  // they go out. Each script costs the page a rendering update, and each update costs both
  // processes; the waits are as long as what the page draws from them allows. While the page is
  // shown, steady events wait half a second: a clock that counts whole seconds and a bar that
  // moves a few pixels a second still move on time. Lively ones wait 0.3 s: a level meter redrawn
  // three times a second (with the loudest reading in between) still moves. While the page is
  // hidden, both wait two seconds (what must be heard at once, such as a file starting to play, is
  // sent as a prompt event). Any other entry sends them at once, ahead of itself, and an entry
  // that may wait less than the ones before it brings their time forward.
  struct SteadyDelays {
    std::chrono::milliseconds shown{500};
    std::chrono::milliseconds hidden{2000};
    std::chrono::milliseconds lively{300};
  };

  // The page-side function that receives every batch, as receiver(entries, tagged).
  static constexpr const char* kReceiverName = "__nelmReceive";
  // The page-side function a backend's script may call first, with a number naming the script,
  // to report that it has begun to run.
  static constexpr const char* kScriptStartedName = "__nelmScriptStarted";
  static constexpr int kRootTag = 1;

  // `backend` must outlive the channel. Main thread.
  ScriptChannel(ScriptChannelBackend& backend, std::string rootComponentName, Value initialProperties);
  // Joins the module method queues; batches still pending are dropped. Main thread.
  ~ScriptChannel() override;
  ScriptChannel(const ScriptChannel&) = delete;
  ScriptChannel& operator=(const ScriptChannel&) = delete;

  // One message posted by the page. Malformed messages are ignored; malformed calls are refused
  // back to the page and never reach a module. Main thread; returns at once.
  void receive(const std::string& messageText);

  // A new page is loading: the old page's listeners are removed (module hooks run on 1→0), its
  // unsettled promises are forgotten, and pending output for it is dropped. Main thread.
  void pageStarted();

  // The open-URL handler (see ScriptRuntime::openURL). Main thread.
  void openURL(const std::string& url);

  // Tells the page that `what` changed (see ScriptRuntime::announceHostChange). Main thread;
  // sent on the next main-loop turn, in order with everything else.
  void announceHostChange(const std::string& what);

  // Whether the page can be seen (its view is mapped and its window not minimised); true until
  // told otherwise. Becoming visible sends the steady events waiting for it at once, and those
  // after them go out at the shown pace. Main thread.
  void setPageVisible(bool visible);
  // Any thread; applies from the next steady event on.
  void setSteadyDelays(SteadyDelays delays);

  bool isEditing() const { return editing_; }
  void setEditingChangedHandler(std::function<void(bool)> handler) { editingChanged_ = std::move(handler); }
  void setApplicationStartedHandler(std::function<void()> handler) { started_ = std::move(handler); }
  // Called on the main thread each time the page reports that it has handled a press or key of
  // the user's (with everything that input made it do).
  void setInputHandledHandler(std::function<void()> handler) { inputHandled_ = std::move(handler); }
  // Called on the main thread with the number the page reports for a script that began to run.
  void setScriptStartedHandler(std::function<void(std::uint64_t)> handler) { scriptStarted_ = std::move(handler); }

  Bridge& bridge() { return *bridge_; }

  // The module list the page builds NativeModules from:
  // [{"name":"M","events":bool,"methods":[{"name":"m","args":["text",...],"promise":bool}]}].
  static Value moduleTable();

  // BridgeDelegate: any thread. Queued for the page and sent on the next main-loop turn.
  void promiseSettled(std::uint64_t callId, const Settlement& settlement) override;
  void methodReturned(std::uint64_t callId) override;
  void eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) override;
  void steadyEventSent(const std::string& module, const std::string& name, const std::optional<Value>& body,
                       EventDelivery delivery = EventDelivery::steady) override;

 private:
  class Outbox;

  void handleCall(const Value& message);
  void handleListener(const Value& message, bool add);
  // An entry for the page, strict JSON as encodeAsJson writes it.
  struct Entry {
    std::string json;
    bool tagged = false;
  };
  static Entry entryOf(const Value& value);
  // The page's entry for an event; nothing (the event is dropped, with a log line) when it cannot
  // be written (see appendForScript).
  static std::optional<Entry> eventEntry(const std::string& module, const std::string& name,
                                         const std::optional<Value>& body);
  // The page's entry for a settlement; an "encode_failed" rejection in its place when the
  // answer cannot be written; empty only when not even that fits in memory.
  static Entry settlementEntry(std::uint64_t pageId, const Settlement& settlement);
  // The page's id of a call, tagged with the page generation so a reloaded page never receives
  // an older page's settlement.
  std::uint64_t tagged(std::uint64_t pageId) const;

  ScriptChannelBackend& backend_;
  std::string rootComponentName_;
  Value initialProperties_;
  std::shared_ptr<Outbox> outbox_;
  std::atomic<std::uint32_t> generation_{1};
  // Held while a settlement's generation is compared and its entry queued, and while a new page
  // moves the generation on (before it empties the outbox): a settlement is either queued before
  // the outbox is emptied or refused as the old page's, never queued for the new page.
  std::mutex generationMutex_;

  // Main-thread state.
  std::map<std::string, int> listeners_;  // per module, added by the current page
  bool linkingStarted_ = false;
  std::optional<std::string> initialURL_;
  bool editing_ = false;
  std::function<void(bool)> editingChanged_;
  std::function<void()> started_;
  std::function<void()> inputHandled_;
  std::function<void(std::uint64_t)> scriptStarted_;

  std::unique_ptr<Bridge> bridge_;  // last: joined first
};

}  // namespace nelm
