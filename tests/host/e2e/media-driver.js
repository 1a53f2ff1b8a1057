// Scenarios of the media-controls tests (AppMediaControlsTest.cpp), on ui-driver.js's helpers.
(function () {
  "use strict";
  const { report, $, $$, when, watch, ready, resultRows, buttonIn, search, scenarios } = window.nelmDriver;

  // Queues both tracks of the page and presses "Play". An address holding "seek-to=S" clicks the
  // progress bar where it stands for S seconds, as the user would.
  scenarios.playQueueAndSeek = async ({ page }) => {
    await ready();
    watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
    Linking.addEventListener("url", ({ url }) => {
      const match = /seek-to=([0-9.]+)/.exec(url);
      if (!match) return;
      const bar = $("#progress");
      const box = bar.getBoundingClientRect();
      const total = Number((/\/ (\d+):(\d+)/.exec($("#elapsed").textContent) || []).slice(1).reduce((m, s) => m * 60 + Number(s), 0));
      const x = box.left + (Number(match[1]) / total) * box.width;
      bar.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: x, clientY: box.top + box.height / 2 }));
      // What the clock reads a few frames on: the engine's next report may be much later.
      setTimeout(() => report({ kind: "seekClicked", total, shown: $("#elapsed").textContent }), 50);
    });
    search(page);
    const rows = await when(() => (resultRows().length >= 2 ? resultRows() : null));
    rows.forEach((row) => buttonIn(row, "+").click());
    await when(() => $$("#queueList li").length === 2);
    document.activeElement.blur();
    $$(".player button").find((button) => button.textContent === "Play").click();
  };
})();
