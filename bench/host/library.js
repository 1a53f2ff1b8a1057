// The large-library case of the host benchmark, after the test probe's prelude and the reference
// bundle: nelmProbeFinish(nelmBenchLibrary(delayMs)). `delayMs` after the start the probe opens the
// Library tab with its own button and reports {"kind":"libraryDrawn", "ms": …}: the time from the
// arrival of the list the tab asked for (the page marks it "nelm-library-arrived") to the first
// animation frame in which the tab shows its rows.
window.nelmBenchLibrary = function (delayMs) {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  return function () {
    setTimeout(() => {
      const opened = performance.now();
      const button = document.querySelector('button.tab[data-tab="tabLibrary"]');
      if (!button) return report({ kind: "libraryDrawn", error: "no Library tab" });
      button.click();
      const watch = () => {
        const now = performance.now();
        const arrivals = performance.getEntriesByName("nelm-library-arrived").filter((e) => e.startTime >= opened);
        const list = document.getElementById("library");
        const shown = list && list.querySelector("li") && list.getBoundingClientRect().height > 0;
        if (arrivals.length && shown) {
          return report({ kind: "libraryDrawn", ms: performance.now() - arrivals[0].startTime, rows: list.querySelectorAll("li").length });
        }
        if (now - opened > 30000) return report({ kind: "libraryDrawn", error: "never drawn" });
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    }, delayMs);
  };
};
