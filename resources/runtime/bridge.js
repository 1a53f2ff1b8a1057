// The script side of NelmPlayer's native bridge. The runtime installs it as a user script before
// any page script runs, calling installNelmBridge with its configuration:
//   { scheme, handler, receiver, scriptStarted, modules: [{ name, events, methods: [{ name, args, promise }] }] }
// It defines, on the page's global object:
//   NativeModules.<Module>.<method>(...)   a promise for promise methods, nothing otherwise
//   NativeEventEmitter                     new NativeEventEmitter(NativeModules.X).addListener(name, fn)
//   AppRegistry                            registerComponent(name, factory), runApplication(name, params)
//   Linking                                getInitialURL(), addEventListener("url", fn)
// and dispatches "nelmhostchange" on window (detail: what changed) when the host says so.
// A component registered with AppRegistry is a function called as component(initialProps, rootElement).

/* exported installNelmBridge */
function installNelmBridge(config) {
  "use strict";
  if (location.protocol !== config.scheme + ":") return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[config.handler];
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));

  // Calls waiting for their settlement, by id.
  let nextId = 1;
  const pending = new Map();
  const moduleNameKey = Symbol("nelm.moduleName");

  function makeError(code, message) {
    const error = new Error(message);
    error.code = code;
    return error;
  }

  function promiseCall(message) {
    const id = nextId;
    nextId = nextId >= 0xFFFFFFFF ? 1 : nextId + 1;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      post(Object.assign({ id }, message));
    });
  }

  // The same checks the native side makes, so a wrong call fails where it was made.
  function argumentProblem(where, types, args) {
    if (args.length !== types.length) {
      return where + " takes " + types.length + " argument(s), got " + args.length;
    }
    for (let i = 0; i < types.length; i++) {
      const arg = args[i];
      const position = where + ": argument " + (i + 1);
      if (types[i] === "text" && arg !== null && arg !== undefined && typeof arg !== "string") {
        return position + " must be a text";
      }
      if (types[i] === "number" && typeof arg !== "number") return position + " must be a number";
      if (types[i] === "boolean" && typeof arg !== "boolean") return position + " must be a boolean";
    }
    return null;
  }

  // JSON has no NaN or Infinity: a number argument that is not finite travels as
  // {"$number": "NaN" | "Infinity" | "-Infinity"}, which native reads back as that number.
  function transportable(types, args) {
    return args.map((arg, i) =>
      types[i] === "number" && !Number.isFinite(arg) ? { $number: String(arg) } : arg);
  }

  function makeMethod(moduleName, method) {
    const where = moduleName + "." + method.name;
    return function (...args) {
      const problem = argumentProblem(where, method.args, args);
      if (method.promise) {
        if (problem) return Promise.reject(makeError("invalid_arguments", problem));
        return promiseCall({ type: "call", module: moduleName, method: method.name,
                             args: transportable(method.args, args) });
      }
      if (problem) throw new TypeError(problem);
      post({ type: "call", id: 0, module: moduleName, method: method.name, args: transportable(method.args, args) });
      return undefined;
    };
  }

  const NativeModules = {};
  for (const module of config.modules) {
    const target = {};
    for (const method of module.methods) target[method.name] = makeMethod(module.name, method);
    Object.defineProperty(target, moduleNameKey, { value: module.name });
    NativeModules[module.name] = Object.freeze(target);
  }

  // Listeners by module, then by event name.
  const listeners = new Map();

  class NativeEventEmitter {
    constructor(nativeModule) {
      const name = nativeModule && nativeModule[moduleNameKey];
      if (!name) throw new TypeError("NativeEventEmitter needs a native module");
      this.moduleName = name;
    }

    addListener(eventName, handler) {
      if (typeof handler !== "function") throw new TypeError("addListener needs a function");
      const byEvent = listeners.get(this.moduleName) || new Map();
      listeners.set(this.moduleName, byEvent);
      const handlers = byEvent.get(eventName) || new Set();
      byEvent.set(eventName, handlers);
      const entry = { handler };
      handlers.add(entry);
      const moduleName = this.moduleName;
      post({ type: "listen", module: moduleName });
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          handlers.delete(entry);
          post({ type: "unlisten", module: moduleName });
        },
      };
    }

    removeAllListeners(eventName) {
      const byEvent = listeners.get(this.moduleName);
      const handlers = byEvent && byEvent.get(eventName);
      if (!handlers) return;
      for (let i = 0; i < handlers.size; i++) post({ type: "unlisten", module: this.moduleName });
      handlers.clear();
    }

    listenerCount(eventName) {
      const byEvent = listeners.get(this.moduleName);
      const handlers = byEvent && byEvent.get(eventName);
      return handlers ? handlers.size : 0;
    }
  }

  function report(what, error) {
    console.error("NelmPlayer: " + what + ": " + (error && error.stack ? error.stack : error));
  }

  function dispatchEvent(entry) {
    const byEvent = listeners.get(entry.module);
    const handlers = byEvent && byEvent.get(entry.event);
    if (!handlers) return;
    for (const { handler } of Array.from(handlers)) {
      try {
        if ("body" in entry) handler(entry.body);
        else handler();
      } catch (error) {
        report("listener for " + entry.event, error);
      }
    }
  }

  const components = new Map();
  const AppRegistry = {
    registerComponent(name, factory) {
      components.set(name, factory);
      return name;
    },
    runApplication(name, params) {
      const factory = components.get(name);
      if (!factory) throw new Error('no component registered as "' + name + '"');
      const root = document.querySelector('[data-root-tag="' + params.rootTag + '"]') || document.body;
      const component = factory();
      component(params.initialProps || {}, root);
    },
  };

  const urlListeners = new Set();
  const Linking = {
    getInitialURL() {
      return promiseCall({ type: "initialURL" });
    },
    addEventListener(type, handler) {
      if (type !== "url" || typeof handler !== "function") throw new TypeError('Linking listens to "url" with a function');
      const entry = { handler };
      urlListeners.add(entry);
      return { remove: () => urlListeners.delete(entry) };
    },
  };

  function announceURL(url) {
    for (const { handler } of Array.from(urlListeners)) {
      try {
        handler({ url });
      } catch (error) {
        report("url listener", error);
      }
    }
  }

  function run(entry) {
    try {
      AppRegistry.runApplication(entry.run, entry.params);
    } catch (error) {
      report("runApplication", error);
      return;
    }
    post({ type: "started" });
  }

  function settle(entry) {
    const call = pending.get(entry.settle);
    if (!call) return;
    pending.delete(entry.settle);
    if (entry.ok) call.resolve(entry.value);
    else call.reject(makeError(entry.code, entry.message));
  }

  function refused(entry) {
    const call = pending.get(entry.refused);
    if (call) {
      pending.delete(entry.refused);
      call.reject(makeError("invalid_call", entry.message));
    } else {
      report("call refused", entry.message);
    }
  }

  // A batch comes as JSON text. JSON has no NaN or Infinity: a non-finite number travels as one of
  // these texts, each led by a lone surrogate that no real text from native can hold.
  const nonFinite = new Map([["\udbffNaN", NaN], ["\udbffInfinity", Infinity], ["\udbff-Infinity", -Infinity]]);
  const reviveNumbers = (key, value) => (typeof value === "string" && nonFinite.has(value) ? nonFinite.get(value) : value);

  function receive(text, tagged) {
    const entries = tagged ? JSON.parse(text, reviveNumbers) : JSON.parse(text);
    for (const entry of entries) {
      if ("event" in entry) dispatchEvent(entry);
      else if ("settle" in entry) settle(entry);
      else if ("url" in entry) announceURL(entry.url);
      else if ("refused" in entry) refused(entry);
      else if ("run" in entry) run(entry);
      else if ("hostChange" in entry) window.dispatchEvent(new CustomEvent("nelmhostchange", { detail: entry.hostChange }));
    }
  }

  // Editable elements report the focus, so the native key monitor leaves typing alone.
  const nonTextInputs = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);
  function isEditable(element) {
    if (!element) return false;
    if (element.isContentEditable) return true;
    if (element.tagName === "TEXTAREA") return !element.readOnly && !element.disabled;
    if (element.tagName === "INPUT") return !nonTextInputs.has(element.type) && !element.readOnly && !element.disabled;
    return false;
  }
  let editing = false;
  function updateEditing(element) {
    const now = isEditable(element);
    if (now === editing) return;
    editing = now;
    post({ type: "editing", value: now });
  }

  // A text field's caret stops blinking once the field has seen no key, click or text for a
  // while, as in GTK's own entries. WebKit blinks the caret of a focused field for as long as the
  // window has the focus, and every blink makes both of its processes draw and wakes them dozens
  // of times a second. So the field rests: it gives up the focus, and the next key press gives it
  // back before the key lands, in the field. Typing still goes there meanwhile, so the native key
  // monitor goes on hearing "editing". A press of the pointer, the focus going elsewhere, or the
  // field being hidden ends the rest. A resting field carries the attribute data-nelm-resting, so
  // that the page can keep showing it as the place of the typing.
  const caretRestMs = 10000;
  let resting = null;
  let restTimer = 0;
  const hiding = new ResizeObserver(() => {
    if (resting && resting.getClientRects().length === 0) wake(null);
  });
  function armRest() {
    clearTimeout(restTimer);
    restTimer = isEditable(document.activeElement) ? setTimeout(rest, caretRestMs) : 0;
  }
  function rest() {
    restTimer = 0;
    const field = document.activeElement;
    if (!isEditable(field)) return dropStrayCaret();
    resting = field;
    hiding.observe(field);
    field.setAttribute("data-nelm-resting", "");
    field.blur();
  }
  // A field hidden while it has the focus loses it, but WebKit leaves its caret behind, blinking
  // unseen: a caret outside anything editable goes once the field would have rested.
  function dropStrayCaret() {
    const selection = getSelection();
    if (selection && selection.type === "Caret" && !isEditable(document.activeElement)) selection.removeAllRanges();
  }
  function endRest() {
    const field = resting;
    resting = null;
    hiding.unobserve(field);
    field.removeAttribute("data-nelm-resting");
    return field;
  }
  // `key`: the key press that ends the rest. The press was aimed at the page's body when it
  // began, so the field's own key listeners (Enter runs a search) hear a copy of it; what the key
  // types lands in the field by itself once the field has the focus back.
  function wake(key) {
    const field = endRest();
    const focused = document.activeElement && document.activeElement !== document.body;
    if (key && !focused && field.isConnected && field.getClientRects().length > 0) {
      field.focus({ preventScroll: true });
      if (key.target !== field && !field.dispatchEvent(new KeyboardEvent(key.type, key))) key.preventDefault();
    } else {
      updateEditing(document.activeElement);
    }
  }
  document.addEventListener("focusin", (event) => {
    if (resting) endRest();
    updateEditing(event.target);
    armRest();
  }, true);
  document.addEventListener("focusout", (event) => {
    if (event.target !== resting) updateEditing(event.relatedTarget);
    if (!isEditable(event.relatedTarget)) {
      clearTimeout(restTimer);
      restTimer = 0;
    }
  }, true);
  window.addEventListener("keydown", (event) => (resting ? wake(event) : armRest()), true);
  window.addEventListener("pointerdown", () => (resting ? wake(null) : armRest()), true);
  window.addEventListener("input", armRest, true);

  // The end of the user's own click or key, once everything it made the page do has run: a
  // window may be opened only until then (native code lets nothing else open one).
  const inputHandled = (event) => {
    if (event.isTrusted) setTimeout(() => post({ type: "inputHandled" }), 0);
  };
  window.addEventListener("mouseup", inputHandled, true);
  window.addEventListener("keyup", inputHandled, true);

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, enumerable: false, configurable: false });
  define(config.receiver, receive);
  // Each script of the runtime's calls this first: while it runs, nothing it makes the page do is
  // the user's (native code refuses to open windows for it).
  define(config.scriptStarted, (ticket) => post({ type: "scriptStarted", ticket }));
  define("NativeModules", Object.freeze(NativeModules));
  define("NativeEventEmitter", NativeEventEmitter);
  define("AppRegistry", Object.freeze(AppRegistry));
  define("Linking", Object.freeze(Linking));

  post({ type: "hello" });
  document.addEventListener("DOMContentLoaded", () => post({ type: "ready" }), { once: true });
}
