// Values the native host hands the page, installed before any page script runs as the frozen
// global NelmHost, for instance:
//   NelmHost.extractorPath   the file the application runs as its extractor (yt-dlp)

/* exported installNelmHost */
function installNelmHost(values) {
  "use strict";
  if (location.protocol !== "nelm-app:") return;
  Object.defineProperty(window, "NelmHost", {
    value: Object.freeze(Object.assign({}, values)),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
