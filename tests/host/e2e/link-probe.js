// Tries to open outside addresses without a click: at once, through a link's click() and from a
// listener that native code calls (an address handed to Linking). Offers a band whose click
// handler opens one. Reports "linksReady" with where the band is, and "urlTried" after the
// listener's attempt.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const base = "http://127.0.0.1:9/";
  const opener = document.createElement("div");
  opener.style.cssText = "position:fixed;left:0;top:200px;width:100%;height:80px;z-index:2147483646;background:#cde";
  opener.addEventListener("click", () => window.open(base + "clicked-open", "_blank"));
  document.body.appendChild(opener);

  const unclicked = window.open(base + "unclicked-open", "_blank");
  const link = document.createElement("a");
  link.href = base + "unclicked-link";
  link.target = "_blank";
  document.body.appendChild(link);
  link.click();
  Linking.addEventListener("url", ({ url }) => {
    window.open(base + "unclicked-from-event", "_blank");
    report({ kind: "urlTried", url });
  });
  setTimeout(() => report({ kind: "linksReady", openerY: 240, unclickedOpened: unclicked !== null }), 0);
})();
