// Tries to ride the user's click on a band that has no handler of its own (#cde3, 320 px from
// the top): once the page has seen a press anywhere, the next ten settlements (about 0.6 s) and
// every address handed to Linking make a listener call window.open, as a page's own code might
// do while the grant of that press would still be fresh. Reports "rideReady" with where the
// empty band is, and "rideTried" once the settlements' ten attempts are made.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const base = "http://127.0.0.1:9/";
  const empty = document.createElement("div");
  empty.style.cssText = "position:fixed;left:0;top:320px;width:100%;height:80px;z-index:2147483646;background:#cde3";
  document.body.appendChild(empty);

  let pressed = false;
  window.addEventListener("mousedown", () => { pressed = true; }, true);
  const ride = (from) => window.open(base + "ridden-" + from, "_blank");
  Linking.addEventListener("url", () => { if (pressed) ride("url"); });
  (async function settlements() {
    let attempts = 0;
    while (attempts < 10) {
      await NativeModules.Downloader.getJSON("ride").catch(() => null);
      if (pressed) {
        ride("settlement");
        attempts += 1;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    report({ kind: "rideTried", attempts });
  })();
  setTimeout(() => report({ kind: "rideReady", emptyY: 360 }), 0);
})();
