// Drives the reference UI from inside the page for the end-to-end tests: each scenario acts as a
// user would (types into the search field, clicks the page's own buttons) and reports through
// NativeModules.TestProbe what the page shows. The test bounds every wait; nothing here is timed.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const $ = (selector) => document.querySelector(selector);
  const $$ = (selector) => [...document.querySelectorAll(selector)];
  const textOf = (selector) => ($(selector) ? $(selector).textContent : null);

  // Settles with the first truthy value of `probe`, re-checked whenever the page changes.
  function when(probe) {
    return new Promise((resolve) => {
      const check = () => {
        let value = null;
        try { value = probe(); } catch (error) { value = null; }
        if (!value) return false;
        observer.disconnect();
        resolve(value);
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      check();
    });
  }

  // Reports every change of what the selected elements show, as { kind: "view", name, text }.
  function watch(names) {
    const last = {};
    const look = () => {
      for (const [name, selector] of Object.entries(names)) {
        const element = $(selector);
        const text = element ? (element.hidden ? "(hidden)" : element.textContent) : null;
        if (text !== last[name]) {
          last[name] = text;
          report({ kind: "view", name, text });
        }
      }
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    look();
  }

  function search(text) {
    const field = $("#searchField");
    field.value = text;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  }

  const ready = () => when(() => document.documentElement.dataset.nelmReady);
  const resultRows = () => $$("#results li");
  const buttonIn = (row, label) => [...row.querySelectorAll("button")].find((b) => b.textContent === label);

  // The level the meter shows (0 to 1), read from its bar.
  const meterLevel = () => {
    const match = /scaleX\(([0-9.]+)\)/.exec($("#meter .fill").style.transform || "");
    return match ? Number(match[1]) : 0;
  };

  // Lists the page's tracks and adds both to the queue with "+", leaving no field focused.
  async function queueBoth(page) {
    search(page);
    const rows = await when(() => (resultRows().length >= 2 ? resultRows() : null));
    const titles = rows.map((row) => row.querySelector(".title").textContent);
    rows.forEach((row) => buttonIn(row, "+").click());
    await when(() => $$("#queueList li").length === 2);
    document.activeElement.blur();
    return titles;
  }

  const scenarios = {
    // Lists the page's tracks, plays the last one, and presses "Play" once it has ended.
    async playFromPage({ page }) {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status", queue: "#queueList" });
      search(page);
      const rows = await when(() => (resultRows().length >= 2 ? resultRows() : null));
      report({ kind: "results", summary: textOf("#resultCount"), titles: rows.map((row) => row.querySelector(".title").textContent) });
      rows[rows.length - 1].querySelector(".title").click();
      await when(() => textOf("#playButton") === "Pause");
      await when(() => textOf("#playButton") === "Play");
      report({ kind: "stopped", elapsed: textOf("#elapsed") });
      $("#playButton").click();
    },

    // Downloads the first result to the end, then starts the second and cancels it mid-way.
    async downloadAndCancel({ page }) {
      await ready();
      $$("nav .tab").find((tab) => tab.dataset.tab === "tabLibrary").click();
      search(page);
      const rows = await when(() => (resultRows().length >= 2 ? resultRows() : null));
      const [first, second] = rows.map((row) => row.querySelector(".title").textContent);
      $$("nav .tab").find((tab) => tab.dataset.tab === "tabLibrary").click();
      const percents = [];
      const observe = new MutationObserver(() => {
        for (const cell of $$("#downloads li .percent")) {
          const text = cell.textContent;
          if (percents[percents.length - 1] !== text) percents.push(text);
        }
      });
      observe.observe(document, { subtree: true, childList: true, characterData: true });
      buttonIn(rows[0], "\u2b07").click();
      await when(() => $$("#library li .title").some((title) => title.textContent === first));
      observe.disconnect();
      report({ kind: "downloaded", percents, library: $$("#library li .title").map((title) => title.textContent) });

      buttonIn(rows[1], "\u2b07").click();
      const running = await when(() => $$("#downloads li").find((row) => row.querySelector(".title").textContent === second
        && /^([1-9]|[1-9][0-9])%$/.test(row.querySelector(".percent").textContent)));
      report({ kind: "running", percent: running.querySelector(".percent").textContent });
      buttonIn(running, "Cancel").click();
      await when(() => !$$("#downloads li").some((row) => row.querySelector(".title").textContent === second));
      report({ kind: "cancelled", status: textOf("#status"), library: $$("#library li .title").map((title) => title.textContent) });
    },

    // Reports what the page shows once its first look-ups have settled.
    async firstLook() {
      await ready();
      watch({ guidance: "#guidance", status: "#status", field: "#resultCount", track: "#track", button: "#playButton", elapsed: "#elapsed" });
      report({ kind: "host", extractorPath: window.NelmHost ? window.NelmHost.extractorPath : null });
      await when(() => !$("#guidance").hidden);
      report({ kind: "guidance", text: $("#guidance").textContent, tooltip: $("#status").title, searchText: $("#searchField").value });
    },

    // Lists the page's tracks, then searches an address on the same site that is not there.
    async searchThenFail({ page }) {
      const missing = page.replace(/page\.html$/, "gone.html");
      await ready();
      search(page);
      await when(() => resultRows().length >= 2);
      report({ kind: "listed", summary: textOf("#resultCount"), rows: resultRows().length });
      search(missing);
      await when(() => (textOf("#status") || "").startsWith("Search failed"));
      const status = $("#status");
      report({ kind: "searchFailed", summary: textOf("#resultCount"), rows: resultRows().length, status: status.textContent,
        details: status.title, statusHeight: status.getBoundingClientRect().height });
    },

    // Downloads the first result, then asks to remove it; deletes it when the test opens an
    // address containing "confirm-remove".
    async downloadThenRemove({ page }) {
      await ready();
      search(page);
      const rows = await when(() => (resultRows().length >= 2 ? resultRows() : null));
      buttonIn(rows[0], "\u2b07").click();
      $$("nav .tab").find((tab) => tab.dataset.tab === "tabLibrary").click();
      const row = await when(() => $("#library li"));
      buttonIn(row, "\u2715").click();
      const asking = await when(() => $("#library li.asking"));
      Linking.addEventListener("url", ({ url }) => {
        if (url.includes("confirm-remove")) buttonIn($("#library li.asking"), "Delete").click();
      });
      report({ kind: "asked", buttons: [...asking.querySelectorAll("button")].map((b) => b.textContent) });
      await when(() => !$("#library li") && textOf("#libraryCount") === "No downloaded tracks yet");
      report({ kind: "removed" });
    },

    // While the page says it is hidden, every position event is still handled but nothing on the
    // page changes; shown again, it shows the latest position.
    async hiddenPage() {
      await ready();
      const positions = [];
      let onPosition = () => {};
      new NativeEventEmitter(NativeModules.Player).addListener("onProgress", ({ position }) => {
        positions.push(position);
        onPosition();
      });
      // Settles once `count` events have come and the position has moved on by `seconds`.
      const positionsReach = (count, seconds) => new Promise((resolve) => {
        const start = positions[positions.length - 1] || 0;
        onPosition = () => {
          if (positions.length >= count && positions[positions.length - 1] >= start + seconds) resolve();
        };
        onPosition();
      });
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      await when(() => /^0:0[1-9]/.test(textOf("#elapsed") || ""));

      let hidden = false;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
      hidden = true;
      document.dispatchEvent(new Event("visibilitychange"));
      let changes = 0;
      const observer = new MutationObserver((records) => { changes += records.length; });
      observer.observe($("#app"), { subtree: true, childList: true, characterData: true, attributes: true });
      const from = positions.length;
      await positionsReach(from + 20, 1.5);
      await frame();
      await frame();
      changes += observer.takeRecords().length;
      observer.disconnect();
      const whileHidden = textOf("#elapsed");

      hidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
      const last = positions[positions.length - 1];
      await frame();
      await frame();
      report({ kind: "hidden", events: positions.length - from, changes, whileHidden, last, shown: textOf("#elapsed") });
    },

    // Queues both tracks of the page and presses "Play": the first cannot be played. Reports when
    // the engine's error reached the page and when the page said "Cannot play".
    async failThenNext({ page }) {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      let engineErrorAt = null;
      new NativeEventEmitter(NativeModules.Player).addListener("onError", () => { engineErrorAt = performance.now(); });
      const titles = await queueBoth(page);
      report({ kind: "queued", titles });
      const pressedAt = performance.now();
      $("#playButton").click();
      await when(() => (textOf("#status") || "").startsWith("Cannot play"));
      const now = performance.now();
      report({ kind: "cannotPlay", status: textOf("#status"), sinceEngineErrorMs: engineErrorAt === null ? null : now - engineErrorAt,
        sincePlayMs: now - pressedAt });
    },

    // Queues both tracks of the page and, when `press` names a button ("Play" or "Prev"), presses
    // it; otherwise the test starts playback (Space, the desktop's media controls).
    async playQueue({ page, press }) {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      const titles = await queueBoth(page);
      report({ kind: "queued", titles });
      if (press) $$(".player button").find((button) => button.textContent === press).click();
    },

    // Watches the transport and, from the first "Cannot play" on, every position the engine
    // reports beyond its start.
    async giveUpAndWatch() {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      let failed = false;
      new NativeEventEmitter(NativeModules.Player).addListener("onProgress", ({ position }) => {
        if (failed && position > 0.3) report({ kind: "moved", position });
      });
      await when(() => (textOf("#status") || "").startsWith("Cannot play"));
      failed = true;
      report({ kind: "failed", button: textOf("#playButton"), status: textOf("#status") });
    },

    // Reports once the transport shows a track loading (the engine has it, nothing moves yet).
    async watchLoading() {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      await when(() => textOf("#playButton") === "Pause" && textOf("#status") === "Loading\u2026");
      report({ kind: "loading" });
    },

    // Pauses the track once it has played a second, and reports it.
    async pauseInSecondSecond() {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      await when(() => /^0:01 /.test(textOf("#elapsed") || ""));
      $("#playButton").click();
      report({ kind: "paused", elapsed: textOf("#elapsed") });
    },

    // Watches the transport and the engine's errors; presses "Play" once, after the first failed
    // load.
    async retryAfterFailure() {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track", status: "#status" });
      new NativeEventEmitter(NativeModules.Player).addListener("onError", ({ message }) => report({ kind: "engineError", message }));
      await when(() => (textOf("#status") || "").startsWith("Cannot play"));
      report({ kind: "failed", button: textOf("#playButton"), elapsed: textOf("#elapsed"), status: textOf("#status") });
      $("#playButton").click();
    },

    // Pauses the track while it is still loading and keeps it paused for twice the load timer's
    // time, then plays it again. The load timer was started before this wait: had it kept counting
    // while paused, it would have run out first, whatever the machine's load.
    async pauseWhileLoading({ loadTimeoutMs }) {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", status: "#status" });
      await when(() => textOf("#playButton") === "Pause" && textOf("#status") === "Loading\u2026");
      $("#playButton").click();
      await when(() => textOf("#playButton") === "Play");
      await new Promise((resolve) => setTimeout(resolve, 2 * loadTimeoutMs));
      report({ kind: "paused", status: textOf("#status") });
      $("#playButton").click();
    },

    // Reports what plays, and moves the volume slider to where it stands when the test opens an
    // address containing "touch-volume".
    async volume() {
      await ready();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track" });
      report({ kind: "volume", shown: Number($("#volume").value) });
      Linking.addEventListener("url", ({ url }) => {
        if (!url.includes("touch-volume")) return;
        const slider = $("#volume");
        slider.dispatchEvent(new Event("input", { bubbles: true }));
        report({ kind: "touched", shown: Number(slider.value) });
      });
    },

    // Waits for the start-up to settle (the login item is looked up once the stored settings are
    // in), and when `tick` sets the volume to a half and ticks Normalise and Meter; reports "idle"
    // with what the controls show. Then watches what plays (the test opens a file) and reports the
    // meter's level once eight seconds have played.
    async firstPlay({ tick }) {
      await ready();
      await when(() => !$("#loginItem").disabled);
      if (tick) {
        const slider = $("#volume");
        slider.value = "0.5";
        slider.dispatchEvent(new Event("input", { bubbles: true }));
        $("#normalize").click();
        $("#levels").click();
        await when(() => $("#normalize").checked && $("#levels").checked);
      }
      report({ kind: "idle", volume: Number($("#volume").value), normalize: $("#normalize").checked,
        levels: $("#levels").checked });
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track" });
      await when(() => /^0:(0[89]|[1-5][0-9]) /.test(textOf("#elapsed") || ""));
      report({ kind: "meter", level: meterLevel(), shown: !$("#meter").closest(".meter-row").hidden });
    },

    // Turns the meter on, waits for the track the test opens to play two seconds, then reports
    // the level the meter shows every 150 ms for three seconds.
    async meterDrawings() {
      await ready();
      await when(() => !$("#loginItem").disabled);
      if (!$("#levels").checked) $("#levels").click();
      watch({ button: "#playButton", elapsed: "#elapsed", track: "#track" });
      await when(() => /^0:(0[2-9]|[1-5][0-9]) /.test(textOf("#elapsed") || ""));
      const levels = [];
      for (let i = 0; i < 20; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 150));
        levels.push(meterLevel());
      }
      report({ kind: "meterDrawings", levels });
    },
  };

  // Other driver files add their scenarios here and use the same helpers.
  window.nelmDriver = { report, $, $$, textOf, when, watch, search, ready, resultRows, buttonIn, scenarios };

  window.nelmScenario = (name, params) => {
    // "loadTimeoutMs" shortens the transport's load timer; it is set before the UI's scripts load.
    if (params && params.loadTimeoutMs > 0) (window.NelmUI = window.NelmUI || {}).loadTimeoutMs = params.loadTimeoutMs;
    scenarios[name](params || {}).catch((error) => report({ kind: "scenarioError", message: String(error) }));
  };
})();
