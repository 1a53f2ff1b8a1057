// The Library tab with the downloads: running downloads with their progress (the events carry a
// fraction; shown as a percentage) and a cancel control, then the finished tracks, which play
// from their files. Removing a track asks once before its file is deleted.
"use strict";

(function (ui) {
  const { h, setText, plural } = ui.dom;

  const doneRowMs = 3000;
  const percentOf = (fraction) =>
    Math.max(0, Math.min(100, Math.floor((Number.isFinite(fraction) ? fraction : 0) * 100 + 1e-9))) + "%";

  function createLibrary(store, modules, messages, transport) {
    const { state } = store;
    const { Downloader } = modules;

    const runningList = h("ul", { id: "downloads" });
    const runningHeading = h("h2", {}, "Downloading");
    const libraryList = h("ul", { id: "library" });
    const libraryHeading = h("h2", { id: "libraryCount" });
    const section = h("section", { id: "tabLibrary" }, runningHeading, runningList, libraryHeading, libraryList);
    const progressCells = new Map(); // id → element showing the percentage

    store.on("downloads", () => {
      runningHeading.hidden = state.downloads.size === 0;
      progressCells.clear();
      ui.showRows(runningList, [...state.downloads].map(([id, download]) => {
        const cell = h("span", { class: "meta figure percent" }, percentOf(download.fraction));
        progressCells.set(id, cell);
        return ui.trackRow(download.item, {
          meta: cell,
          key: id,
          extra: download.cancelling || download.done ? [] : [["Cancel", "Cancel this download", () => cancel(id), true]],
        });
      }));
    });
    store.on("downloadProgress", () => {
      for (const [id, download] of state.downloads) {
        const cell = progressCells.get(id);
        if (cell) setText(cell, download.cancelling ? "cancelling" : percentOf(download.fraction));
      }
    });
    // Only the rows in view are in the page: a library of thousands of tracks draws as fast as a
    // short one.
    const libraryWindow = ui.createWindowedList(libraryList, section);
    section.addEventListener("scroll", () => store.changed("libraryWindow"), { passive: true });
    window.addEventListener("resize", () => store.changed("libraryWindow"));
    store.on("libraryWindow", () => libraryWindow.draw());
    // Shown again: the rows of its own scroll position, once the tab's section has its height.
    store.on("tab", () => store.changed("libraryWindow"));
    // A library entry as a track to show and play. Made for the rows drawn, and for the whole list
    // only when a track of it starts to play.
    const itemOf = (entry) => ({ ...entry, author: entry.artist, local: true });
    const drawLibrary = () => {
      const entries = state.library;
      setText(libraryHeading, entries.length ? plural(entries.length, "track", "tracks") : "No downloaded tracks yet");
      const playing = transport.current();
      libraryWindow.show(entries, (entry, i) => {
        // What the player learnt of the track (its title and length once played) wins over the
        // record's: a track has one name and one length in every list.
        const item = store.shown(itemOf(entry));
        const asking = state.confirmRemove === item.id;
        const row = ui.trackRow(item, {
          key: item.id,
          current: Boolean(playing) && playing.id === item.id,
          play: () => transport.playFrom(entries.map(itemOf), i),
          extra: asking
            ? [["Delete", "Delete the file", () => remove(item.id), true], ["Keep", "Keep the file", () => askRemove(null)]]
            : [["\u2715", "Remove from the library\u2026", () => askRemove(item.id)]],
        });
        if (asking) row.classList.add("asking");
        row.dataset.id = item.id;
        return row;
      });
    };
    store.on("library", drawLibrary);
    store.on("track", drawLibrary);
    store.on("resolved", drawLibrary);

    // One collator for every sort: localeCompare makes one for every comparison.
    const titleOrder = ui.createTitleOrder(new Intl.Collator());
    async function refresh() {
      if (!Downloader) return;
      try {
        const entries = await Downloader.list();
        performance.mark("nelm-library-arrived");
        state.library = titleOrder.order(Array.isArray(entries) ? entries : []);
      } catch (error) {
        messages.fail("Library", error);
      }
      store.changed("library");
    }

    function start(item) {
      const running = state.downloads.get(item.id);
      if (!Downloader || (running && !running.done)) return;
      state.downloads.set(item.id, { item: { ...item }, fraction: 0, cancelling: false });
      store.changed("downloads");
      // The record keeps the track's resolved title and duration when it has been played.
      const known = store.shown(item);
      Downloader.start(item.id, item.url || "", known.title || "", known.author || "",
                       ui.dom.isLength(known.duration) ? known.duration : 0);
      messages.say("Downloading " + (item.title || item.id) + " (see Library)");
    }
    function cancel(id) {
      const download = state.downloads.get(id);
      if (!download || !Downloader) return;
      download.cancelling = true;
      store.changed("downloads", "downloadProgress");
      Downloader.cancel(id);
    }
    function askRemove(id) {
      state.confirmRemove = id;
      store.changed("library");
    }
    async function remove(id) {
      state.confirmRemove = null;
      try {
        await Downloader.remove(id);
      } catch (error) {
        messages.fail("Remove", error);
      }
      refresh();
    }

    if (Downloader) {
      const events = new NativeEventEmitter(Downloader);
      events.addListener("onDownloadProgress", ({ id, percent }) => {
        const download = state.downloads.get(id);
        if (!download || download.done || typeof percent !== "number") return;
        download.fraction = Math.max(download.fraction, percent);
        store.changed("downloadProgress");
      });
      events.addListener("onDownloadDone", ({ id }) => {
        const download = state.downloads.get(id);
        messages.tell("Downloaded " + ((download && (download.item.title || download.item.id)) || id));
        refresh();
        if (!download) return;
        // The finished row shows 100% for a moment before the track moves to the list below.
        download.fraction = 1;
        download.done = true;
        store.changed("downloads", "downloadProgress");
        setTimeout(() => {
          if (state.downloads.get(id) !== download) return;
          state.downloads.delete(id);
          store.changed("downloads");
        }, doneRowMs);
      });
      events.addListener("onDownloadError", ({ id, message }) => {
        const download = state.downloads.get(id);
        if (download && download.done) return;
        state.downloads.delete(id);
        store.changed("downloads");
        if (download && download.cancelling) messages.say("Download cancelled");
        else messages.fail("Download failed: " + ((download && (download.item.title || download.item.id)) || id), { message });
      });
    }

    return { section, refresh, start };
  }

  ui.createLibrary = createLibrary;
})(window.NelmUI);
