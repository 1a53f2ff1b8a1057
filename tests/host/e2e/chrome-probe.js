// Reports every press that reaches the page, with where it landed in the page.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  window.addEventListener("mousedown", (event) => report({ kind: "pagePress", x: event.clientX, y: event.clientY }), true);
})();
