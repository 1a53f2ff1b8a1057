// Test probe that runs before the reference script UI. It wraps the "NelmPlayer" component so
// that, after the reference UI has rendered, the probe reports what the page sees (initial
// properties, page size, addresses from Linking, shortcut and remote-command events, keys that
// reach the page, the text of its own field) as JSON lines through NativeModules.TestProbe.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));

  function listen(moduleName, eventName, handler) {
    if (!NativeModules[moduleName]) return;
    new NativeEventEmitter(NativeModules[moduleName]).addListener(eventName, handler);
  }

  // A text field and a plain pad along the bottom edge, above whatever the reference UI shows.
  function addProbeControls(root) {
    const style = "position:fixed;bottom:0;height:40px;z-index:2147483647;margin:0;box-sizing:border-box;";
    const field = document.createElement("input");
    field.id = "probe-field";
    field.setAttribute("style", style + "left:0;width:50%;");
    field.addEventListener("input", () => report({ kind: "fieldValue", value: field.value }));
    field.addEventListener("focus", () => report({ kind: "fieldFocus", focused: true }));
    field.addEventListener("blur", () => report({ kind: "fieldFocus", focused: false }));
    const pad = document.createElement("div");
    pad.id = "probe-pad";
    pad.setAttribute("style", style + "right:0;width:50%;background:#ddd;");
    (root || document.body).appendChild(field);
    (root || document.body).appendChild(pad);
  }

  function probe(props, root) {
    addProbeControls(root);
    const modifierKeys = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph"]);
    window.addEventListener("keydown", (event) => {
      if (modifierKeys.has(event.key)) return;
      report({ kind: "pageKey", key: event.key, ctrl: event.ctrlKey, shift: event.shiftKey });
    }, true);
    listen("Shortcuts", "onShortcut", (body) => report({ kind: "shortcut", action: body.action }));
    listen("NowPlaying", "onRemoteCommand", (body) => report({ kind: "remote", command: body.command }));
    Linking.addEventListener("url", (event) => report({ kind: "url", url: event.url }));
    Linking.getInitialURL().then((url) => report({ kind: "initialURL", url: url }));
    report({ kind: "started", modules: Object.keys(NativeModules), props: props, width: window.innerWidth, height: window.innerHeight });
  }

  // AppRegistry is frozen: the reference UI's component is caught on its way into the registry's
  // map while the reference bundle runs, and registered again wrapped once it has run.
  const originalSet = Map.prototype.set;
  let referenceFactory = null;
  Map.prototype.set = function (key, value) {
    if (key === "NelmPlayer" && typeof value === "function") referenceFactory = value;
    return originalSet.call(this, key, value);
  };

  // Called after the reference bundle; `afterStart`, when given, runs once the probe has reported
  // the start (benchmarks drive the page from there).
  window.nelmProbeFinish = function (afterStart) {
    Map.prototype.set = originalSet;
    const factory = referenceFactory;
    AppRegistry.registerComponent("NelmPlayer", () => (props, root) => {
      try {
        if (factory) factory()(props, root);
      } finally {
        probe(props, root);
        if (typeof afterStart === "function") afterStart();
      }
    });
  };
})();
