// Scenarios of a user's daily paths through the reference UI (loaded after ui-driver.js, whose
// helpers it uses). The page reports what it shows and where its controls are; the test does the
// clicking and typing with the real pointer and keyboard wherever the fault lies in them.
(function () {
  "use strict";
  const { report, $, $$, textOf, when, watch, search, ready, resultRows, buttonIn, scenarios } = window.nelmDriver;

  const titles = (selector) => $$(selector + " li .title").map((title) => title.textContent);
  const tab = (key) => $$("nav .tab").find((button) => button.dataset.tab === key);
  // The centre of an element, and a point near its bottom-left corner, in window coordinates.
  const placeOf = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
      lowX: Math.round(box.left + 30), lowY: Math.round(box.bottom - 3), top: box.top, bottom: box.bottom };
  };
  // Reports which tab shows and what the search field holds, whenever either changes.
  function watchTabAndField() {
    let last = "";
    const look = () => {
      const active = $("nav .tab.active");
      const now = JSON.stringify([active ? active.dataset.tab : "", $("#searchField").value]);
      if (now === last) return;
      last = now;
      report({ kind: "place", tab: active ? active.dataset.tab : "", field: $("#searchField").value });
    };
    $("#searchField").addEventListener("input", look);
    // A moment after the tab changes: whether a caret is left where nothing can be typed.
    const caretLeft = () => getSelection().type === "Caret" && document.activeElement === document.body;
    new MutationObserver(() => setTimeout(() => report({ kind: "caret", tab: $("nav .tab.active").dataset.tab,
      stray: caretLeft() }), 300)).observe($("nav"), { subtree: true, attributes: true });
    // Whether the field has the keyboard focus (its caret blinks only then), on every change.
    const field = $("#searchField");
    for (const type of ["focus", "blur"]) field.addEventListener(type, () => report({ kind: "fieldFocus", focused: type === "focus" }));
    new MutationObserver(look).observe($("nav"), { subtree: true, attributes: true });
    look();
  }
  // Lists the page `page` and settles with its rows once there are at least `count`.
  async function listed(page, count) {
    const before = resultRows()[0];
    search(page);
    return when(() => (resultRows().length >= count && resultRows()[0] !== before ? resultRows() : null));
  }
  // Reports, with a serial, every change of the queue's rows that are still there.
  function watchQueue() {
    let last = null;
    new MutationObserver(() => {
      const now = JSON.stringify(titles("#queueList"));
      if (now !== last) report({ kind: "queue", titles: JSON.parse((last = now)) });
    }).observe($("#queueList"), { childList: true, subtree: true, characterData: true });
  }

  // The lengths a list's rows show.
  const lengths = (selector) => $$(selector + " li .figure").map((cell) => cell.textContent);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  Object.assign(scenarios, {
    // Watches the Search field, the results' summary and the status line; the test types.
    async pausedEnter() {
      await ready();
      watchTabAndField();
      watch({ summary: "#resultCount", status: "#status" });
      report({ kind: "watching" });
    },

    // Plays the page's first track, which cannot be played: the queue goes on with the next one.
    async cannotPlayThenNext({ page }) {
      await ready();
      watch({ status: "#status", elapsed: "#elapsed", track: "#track" });
      const rows = await listed(page, 2);
      rows[0].querySelector(".title").click();
    },

    // Plays the page's first track and downloads its third, which fails; as soon as the failure
    // shows, the playing track is taken to its last moments, so the queue moves on by itself.
    // Reports how long the failure stayed on the status line.
    async downloadFailsWhileTheQueueMovesOn({ page }) {
      await ready();
      watch({ status: "#status", elapsed: "#elapsed", track: "#track" });
      const rows = await listed(page, 3);
      rows[0].querySelector(".title").click();
      await when(() => /^0:0[1-9]/.test(textOf("#elapsed") || ""));
      const failed = () => /^Download failed/.test(textOf("#status") || "");
      buttonIn(resultRows()[2], "\u2b07").click();
      await when(failed);
      const shownAt = performance.now();
      NativeModules.Player.seek(29.5);
      await when(() => !failed());
      report({ kind: "failureRead", ms: performance.now() - shownAt, next: textOf("#status"), track: textOf("#track") });
    },

    // Downloads the page's first track before it was ever played, then plays it from Search; once
    // it has played a few seconds, reports what every place calls it and how long each says it
    // is. Then the same for the page's second track, without a download.
    async downloadThenPlay({ page }) {
      await ready();
      watch({ track: "#track", elapsed: "#elapsed", status: "#status" });
      const rows = await listed(page, 2);
      buttonIn(rows[0], "\u2b07").click();
      await when(() => $$("#library li").length === 1);
      const shown = async (row) => {
        resultRows()[row].querySelector(".title").click();
        await when(() => /^0:0[4-9]/.test(textOf("#elapsed") || "") && $$("#results li")[row].classList.contains("current"));
        await pause(500);
        const rowOf = (selector) => $$(selector + " li.current")[0];
        const of = (selector) => {
          const current = rowOf(selector);
          return current ? [current.querySelector(".title").textContent, current.querySelector(".figure").textContent] : null;
        };
        return { footer: textOf("#track"), length: textOf("#elapsed").split(" / ")[1],
          results: of("#results"), queue: of("#queueList"), library: of("#library") };
      };
      tab("tabLibrary").click();
      report(Object.assign({ kind: "oneTrack", track: 1 }, await shown(0)));
      report(Object.assign({ kind: "oneTrack", track: 2 }, await shown(1)));
    },

    // Reports where the rows' "+" buttons and titles are; the test clicks them.
    async plusAndPlay({ page, count }) {
      await ready();
      watch({ track: "#track" });
      const rows = await listed(page, count);
      watchQueue();
      report({ kind: "rowButtons", plus: rows.map((row) => placeOf(buttonIn(row, "+"))),
        titles: rows.map((row) => placeOf(row.querySelector(".title"))) });
    },

    // Reports the tabs' places; the test clicks and types.
    async typing() {
      await ready();
      // The first drawing has happened once two frames have begun.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      watchTabAndField();
      report({ kind: "tabs", now: placeOf(tab("tabNow")), search: placeOf(tab("tabSearch")),
        controls: ["Prev", "Play", "Next"].map((label) => {
          const button = $$(".player button").find((b) => b.textContent === label || (label === "Play" && b.id === "playButton"));
          return button ? button.disabled : null;
        }),
        nothingPlaying: $$("#app *").filter((e) => e.children.length === 0 && e.textContent === "Nothing playing").length,
        queueHeading: textOf("#tabQueue h2") });
    },

    // Lists a page of many tracks and plays the last one from its row.
    async longList({ page, count }) {
      await ready();
      watch({ track: "#track" });
      const rows = await listed(page, count);
      const last = rows[rows.length - 1];
      last.scrollIntoView();
      report({ kind: "longList", rows: rows.length, summary: textOf("#resultCount"), last: last.querySelector(".title").textContent });
      last.querySelector(".title").click();
    },

    // Lists the page and reports the rows' places; the test clicks below a title and presses Tab
    // and Enter.
    async rowPlaces({ page }) {
      await ready();
      watch({ track: "#track" });
      const rows = await listed(page, 3);
      // Where the keyboard focus is once a track has started (the lists redraw for it).
      new MutationObserver(() => setTimeout(() => {
        const active = document.activeElement;
        const row = active && active.closest ? active.closest("#results li") : null;
        report({ kind: "focusAfterPlay", track: textOf("#track"), row: row ? row.querySelector(".title").textContent : null });
      }, 300)).observe($("#track"), { childList: true, subtree: true, characterData: true });
      report({ kind: "rows", titles: titles("#results"), places: rows.map((row) => placeOf(row)),
        titlePlaces: rows.map((row) => placeOf(row.querySelector(".title"))), focused: document.activeElement.id });
    },

    // Downloads the second track of each page in turn, each reported once the Library lists it,
    // and then the third track of the last page.
    async downloadEach({ pages }) {
      await ready();
      watch({ status: "#status" });
      for (const page of pages) {
        const rows = await listed(page, 2);
        const second = rows[1].querySelector(".title").textContent;
        buttonIn(rows[1], "\u2b07").click();
        await when(() => titles("#library").includes(second));
        report({ kind: "downloaded", title: second, status: textOf("#status"), library: titles("#library") });
      }
      const rows = resultRows();
      buttonIn(rows[2], "\u2b07").click();
      await when(() => /^Download failed/.test(textOf("#status") || ""));
      report({ kind: "failed", title: rows[2].querySelector(".title").textContent, status: textOf("#status"),
        details: $("#status").title });
    },

    // Queues every track of the page with "+" and shows the Queue tab; reports where the second
    // row's ✕ is.
    async queueRemoval({ page, count }) {
      await ready();
      const rows = await listed(page, count);
      for (const row of rows) buttonIn(row, "+").click();
      tab("tabQueue").click();
      await when(() => $$("#queueList li").length === count && $("#tabQueue").classList.contains("active"));
      watchQueue();
      const cross = buttonIn($$("#queueList li")[1], "\u2715");
      report({ kind: "cross", place: placeOf(cross), titles: titles("#queueList") });
    },

    // Plays the first track of the page, tries to remove it from the queue, then removes the last.
    async staleQueueLine({ page }) {
      await ready();
      watch({ status: "#status", elapsed: "#elapsed" });
      const rows = await listed(page, 3);
      rows[0].querySelector(".title").click();
      // Playing: the load's own words have come and gone.
      await when(() => /^0:0[1-9]/.test(textOf("#elapsed") || "") && $$("#queueList li").length === 3);
      tab("tabQueue").click();
      buttonIn($$("#queueList li")[0], "\u2715").click();
      await when(() => textOf("#status") === "The playing track stays in the queue");
      report({ kind: "refused", status: textOf("#status") });
      buttonIn($$("#queueList li")[2], "\u2715").click();
      await when(() => $$("#queueList li").length === 2);
      report({ kind: "removed", status: textOf("#status"), queue: titles("#queueList") });
    },

    // Searches with an extractor that fails; reports the status line, its full text on hover and
    // the text a click opens.
    async failureLine() {
      await ready();
      search("anything");
      await when(() => (textOf("#status") || "").startsWith("Search failed"));
      const status = $("#status");
      status.click();
      report({ kind: "failureLine", status: status.textContent, hover: status.title, opened: textOf("#statusDetails"),
        openedShown: !$("#statusDetails").hidden });
    },

    // Watches the status line (the test brings an extractor and moves the focus away and back).
    // The page is given no repeating timer to look for the extractor with: it has to hear of it.
    async staleExtractorLine() {
      window.setInterval = () => {
        report({ kind: "repeatingTimer" });
        return 0;
      };
      await ready();
      watch({ status: "#status", guidance: "#guidance" });
    },

    // Plays the first track of the page; once it plays, reports what each place calls it and
    // downloads it.
    async resolvedTitle({ page }) {
      await ready();
      watch({ track: "#track", status: "#status", elapsed: "#elapsed" });
      const rows = await listed(page, 2);
      const listedTitle = rows[0].querySelector(".title").textContent;
      rows[0].querySelector(".title").click();
      await when(() => /^0:0[2-9]/.test(textOf("#elapsed") || ""));
      report({ kind: "resolved", listed: listedTitle, footer: textOf("#track"), queue: titles("#queueList")[0],
        results: titles("#results")[0], current: $$("#results li").findIndex((row) => row.classList.contains("current")) });
      buttonIn(resultRows()[0], "\u2b07").click();
      await when(() => $$("#library li").length === 1);
      report({ kind: "library", titles: titles("#library"), durations: $$("#library li .figure").map((cell) => cell.textContent) });
    },

    // Opens the Library and reports its titles; once the test has changed the records on disk (the
    // track "t31" is written last), shows the tab again and reports the titles it lists then.
    async libraryChanges() {
      await ready();
      tab("tabLibrary").click();
      await when(() => $$("#library li").length > 0 && $("#tabLibrary").clientHeight > 0);
      report({ kind: "libraryBefore", titles: titles("#library") });
      const pause = () => new Promise((resolve) => setTimeout(resolve, 100));
      while (!(await NativeModules.Downloader.list()).some((entry) => entry.id === "t31")) await pause();
      tab("tabSearch").click();
      await when(() => $("#tabLibrary").clientHeight === 0);
      tab("tabLibrary").click();
      await when(() => titles("#library").includes("Track 10b"));
      report({ kind: "libraryAfter", heading: textOf("#libraryCount"), titles: titles("#library") });
    },

    // Opens a library of `count` tracks, then scrolls its list to the start, the middle and the
    // end, reporting how many rows the page holds and which track shows at each place.
    async largeLibrary({ count }) {
      await ready();
      tab("tabLibrary").click();
      const section = $("#tabLibrary");
      const list = $("#library");
      await when(() => section.clientHeight > 0 && $$("#library li").length > 0 && textOf("#libraryCount") !== "");
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50))));
      // The track whose row shows at the top edge of the section's view.
      const atTop = () => {
        const top = section.getBoundingClientRect().top;
        const row = $$("#library li").find((li) => li.getBoundingClientRect().bottom > top + 1);
        return row ? row.querySelector(".title").textContent : null;
      };
      await frames();
      const entry = { kind: "largeLibrary", heading: textOf("#libraryCount"), drawn: $$("#library li").length };
      section.scrollTop = list.offsetTop;
      await frames();
      entry.atStart = atTop();
      section.scrollTop = list.offsetTop + Math.floor(count / 2) * 34;
      await frames();
      entry.inTheMiddle = atTop();
      section.scrollTop = section.scrollHeight;
      await frames();
      const shown = titles("#library");
      entry.atTheEnd = shown[shown.length - 1];
      entry.drawnAtTheEnd = shown.length;
      report(entry);
    },
  });
})();
