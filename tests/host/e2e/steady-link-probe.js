// Clicks on a link while the page receives a steady stream of events (TestTicker, as playback's
// position and levels): the link is a band 200 px from the top; "linkClicked" reports each
// click's number once its handler has asked for the opening, "linkReleased" each release's number
// once the page has told the runtime that the press is handled. A trusted click on the
// empty band below it (320 px from the top) lets the listener of the next five ticks open an
// address from a timer, which runs after the page has reported the click handled; "timerTried"
// once the five have tried. "steadyReady" says where the bands are.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const base = "http://127.0.0.1:9/";
  const band = (element, top, colour) => {
    element.style.cssText = "position:fixed;display:block;left:0;width:100%;height:80px;z-index:2147483646;"
      + "top:" + top + "px;background:" + colour;
    document.body.appendChild(element);
    return element;
  };

  // A link opens outside addresses the one way the runtime allows: window.open in its click handler.
  const link = band(document.createElement("a"), 200, "#cde");
  link.href = base + "steady-link";
  let clicks = 0;
  link.addEventListener("click", (event) => {
    event.preventDefault();
    window.open(link.href, "_blank");
    report({ kind: "linkClicked", n: ++clicks });
  });
  // After the runtime's own timer that reports the press handled: the next press may follow.
  let releases = 0;
  link.addEventListener("mouseup", (event) => {
    if (!event.isTrusted) return;
    const n = ++releases;
    setTimeout(() => report({ kind: "linkReleased", n }), 0);
  });

  const empty = band(document.createElement("div"), 320, "#cde3");
  let released = false;
  empty.addEventListener("mouseup", (event) => { released = released || event.isTrusted; });
  let tries = 0;
  new NativeEventEmitter(NativeModules.TestTicker).addListener("onTick", () => {
    if (!released || tries >= 5) return;
    const n = ++tries;
    setTimeout(() => {
      window.open(base + "timer-" + n, "_blank");
      if (n === 5) report({ kind: "timerTried" });
    }, 0);
  });
  // Steady events every 20 ms go out five times a second, as playback's do; a download's progress
  // lines each go out at once.
  NativeModules.TestTicker.start(20, true);
  NativeModules.TestTicker.start(10, false);
  setTimeout(() => report({ kind: "steadyReady", linkY: 240, emptyY: 360 }), 0);
})();
