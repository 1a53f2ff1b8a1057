// The Search tab: free text goes to Extractor.search (its first 20 results, and the summary says
// when there may be more), an http(s) address to Extractor.resolveList (every track the page
// holds). A failed search clears the old results; the first-run guidance stands here while no
// extractor is installed.
"use strict";

(function (ui) {
  const { h, setText, plural } = ui.dom;
  const searchLimit = 20;
  const wholeList = 0; // resolveList's limit for "no limit"

  function createSearch(store, modules, messages, transport, downloads, openAddress) {
    const { state } = store;
    const { Extractor } = modules;
    let searchToken = 0;
    let running = null; // the search under way, { text, asList }, so that a repeated Enter starts no second one

    const field = h("input", { type: "search", id: "searchField", placeholder: "Search YouTube or paste a link" });
    const summary = h("p", { id: "resultCount", class: "summary" });
    const list = h("ul", { id: "results" });

    const drawResults = () => {
      const { items, title, count, limited } = state.results;
      setText(summary, count === null ? ""
        : plural(count, "result", "results") + (limited ? " (the first " + count + "; add words to narrow the search)" : "")
          + (title ? " \u2014 " + title : ""));
      const playing = transport.current();
      ui.keepingFocus(list, () => list.replaceChildren(...items.map((item, i) => ui.trackRow(store.shown(item), {
        key: String(i),
        current: Boolean(playing) && playing.id === item.id,
        play: () => transport.playFrom(items.map(store.shown), i),
        extra: [["\u2b07", "Download", () => downloads.start(store.shown(item))],
          ["+", "Add to the queue", () => transport.enqueue(store.shown(item))]],
      }))));
    };
    for (const part of ["results", "track", "resolved"]) store.on(part, drawResults);

    function showResults(items, title, limited) {
      state.results = { items: items.map(ui.withTrackId), title: title || "", count: items.length, limited };
      store.changed("results");
    }

    async function run(query, asList) {
      if (!Extractor) return messages.say("Search is not available");
      const text = String(query || "").trim();
      if (!text) return;
      if (field.value.trim() !== text) field.value = text;
      if (running && running.text === text && running.asList === asList) return;
      const token = ++searchToken;
      const mine = (running = { text, asList });
      messages.say("Searching\u2026");
      try {
        const found = await (asList ? Extractor.resolveList(text, wholeList) : Extractor.search(text, searchLimit))
          .finally(() => { if (running === mine) running = null; });
        if (token !== searchToken) return;
        messages.extractorFound();
        const items = Array.isArray(found.items) ? found.items : [];
        showResults(items, found.title, !asList && items.length >= searchLimit);
        messages.say("");
      } catch (error) {
        if (token !== searchToken) return;
        showResults([], "", false);
        state.results.count = null;
        messages.fail("Search failed", error);
      }
    }

    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.repeat) return; // a held key repeats Enter
      const address = ui.parseAddress(field.value);
      if (address && address.kind !== "search") openAddress(field.value);
      else run(field.value, false);
    });

    const section = h("section", { id: "tabSearch" }, field, messages.guidance, summary, list);
    return {
      section, field,
      search: (text) => run(text, false),
      list: (url) => run(url, true),
    };
  }

  ui.createSearch = createSearch;
})(window.NelmUI);
