// Lays a band of one colour (#1f6e43) across the page, 200 px from the top and 80 px high, above
// everything else but the probe's own controls. Reports "bandShown" once two frames have been
// drawn with it.
(function () {
  "use strict";
  const band = document.createElement("div");
  band.style.cssText = "position:fixed;left:0;top:200px;width:100%;height:80px;z-index:2147483646;background:#1f6e43";
  document.body.appendChild(band);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => NativeModules.TestProbe.report(JSON.stringify({ kind: "bandShown" }))));
})();
