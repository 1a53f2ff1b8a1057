// The Search tab: free text goes to Extractor.search, an http(s) address to Extractor.resolveList.
// A failed search clears the old results; the first-run guidance stands here while no extractor
// is installed.
"use strict";

(function (ui) {
  const { h, setText, plural } = ui.dom;
  const searchLimit = 20;
  const listLimit = 50;

  function createSearch(store, modules, messages, transport, downloads, openAddress) {
    const { state } = store;
    const { Extractor } = modules;
    let searchToken = 0;

    const field = h("input", { type: "search", id: "searchField", placeholder: "Search YouTube or paste a link" });
    const summary = h("p", { id: "resultCount", class: "summary" });
    const list = h("ul", { id: "results" });

    store.on("results", () => {
      const { items, title, count } = state.results;
      setText(summary, count === null ? "" : plural(count, "result", "results") + (title ? " \u2014 " + title : ""));
      list.replaceChildren(...items.map((item, i) => ui.trackRow(item, {
        play: () => transport.playFrom(items, i),
        extra: [["\u2b07", "Download", () => downloads.start(item)], ["+", "Add to the queue", () => transport.enqueue(item)]],
      })));
    });

    function showResults(items, title) {
      state.results = { items, title: title || "", count: items.length };
      store.changed("results");
    }

    async function run(query, asList) {
      if (!Extractor) return messages.say("Search is not available");
      const text = String(query || "").trim();
      if (!text) return;
      if (field.value.trim() !== text) field.value = text;
      const token = ++searchToken;
      messages.say("Searching\u2026");
      try {
        const found = asList ? await Extractor.resolveList(text, listLimit) : await Extractor.search(text, searchLimit);
        if (token !== searchToken) return;
        messages.extractorFound();
        showResults(Array.isArray(found.items) ? found.items : [], found.title);
        messages.say("");
      } catch (error) {
        if (token !== searchToken) return;
        showResults([], "");
        state.results.count = null;
        messages.fail("Search failed", error);
      }
    }

    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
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
