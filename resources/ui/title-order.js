// The library's order: by title as the user's language sorts it (the id where there is no title).
// Sorting thousands of titles with a collator takes tens of milliseconds, and the list is fetched
// again each time the Library tab is shown. The order depends only on the titles in the order the
// list gives them, so a list whose titles come as they came last time is put in the order found
// then, without sorting again.
"use strict";

(function (ui) {
  const keyOf = (entry) => String(entry.title || entry.id);

  function createTitleOrder(collator) {
    let lastKeys = [];
    let lastOrder = []; // places in the last list, in title order

    // `entries` in title order (a new array; `entries` is left as it is).
    function order(entries) {
      const keys = entries.map(keyOf);
      let same = keys.length === lastKeys.length;
      for (let i = 0; same && i < keys.length; i++) same = keys[i] === lastKeys[i];
      if (!same) {
        lastOrder = keys.map((key, i) => i).sort((a, b) => collator.compare(keys[a], keys[b]));
        lastKeys = keys;
      }
      return lastOrder.map((i) => entries[i]);
    }

    return { order };
  }

  ui.createTitleOrder = createTitleOrder;
})(window.NelmUI);
