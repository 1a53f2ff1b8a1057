// A list too long to keep whole in the page (a library of thousands of tracks): only the rows
// near the visible part of its scrolling section are in the page, the rest stand in as padding of
// the same height, so drawing costs what the window shows however long the list is. Scrolling
// keeps the rows that stay in view as they are (a focused row keeps its focus). A short list is
// drawn whole through showRows, with everything that gives it.
"use strict";

(function (ui) {
  const wholeUpTo = 100;   // a list this long is drawn whole
  const spareRows = 10;    // rows drawn beyond each edge of the visible part

  // `list` (a <ul>) scrolls inside `scroller`; every row is `rowHeight` px high when windowed.
  function createWindowedList(list, scroller, { rowHeight = 34 } = {}) {
    let items = [];
    let makeRow = () => null;
    let built = new Map(); // index → row drawn for the current items

    // The rows [from, to) to draw. A section that is not shown has no height: its first rows.
    function range() {
      const height = scroller.clientHeight;
      if (!height) return [0, Math.min(items.length, wholeUpTo)];
      const top = scroller.scrollTop - list.offsetTop;
      const from = Math.max(0, Math.floor(top / rowHeight) - spareRows);
      const to = Math.min(items.length, Math.ceil((top + height) / rowHeight) + spareRows);
      return [Math.min(from, to), to];
    }

    // Puts `rows` into the list in order without moving a row that stays (moving would blur it).
    function place(rows) {
      const wanted = new Set(rows);
      for (const child of [...list.children]) if (!wanted.has(child)) child.remove();
      let cursor = list.firstElementChild;
      for (const row of rows) {
        if (row === cursor) cursor = cursor.nextElementSibling;
        else list.insertBefore(row, cursor);
      }
    }

    // Draws the window of the current items: after a scroll, a resize, or the section being shown.
    function draw() {
      if (items.length <= wholeUpTo) {
        list.classList.remove("windowed");
        list.style.paddingTop = list.style.paddingBottom = "";
        built = new Map();
        ui.showRows(list, items.map((item, i) => makeRow(item, i)));
        return;
      }
      list.classList.add("windowed");
      const [from, to] = range();
      const kept = new Map();
      const rows = [];
      for (let i = from; i < to; i++) {
        const row = built.get(i) || makeRow(items[i], i);
        kept.set(i, row);
        rows.push(row);
      }
      built = kept;
      list.style.paddingTop = from * rowHeight + "px";
      list.style.paddingBottom = (items.length - to) * rowHeight + "px";
      ui.keepingFocus(list, () => place(rows));
    }

    return {
      // New items, or new state shown in their rows: every row is made again by `rowFor(item, i)`.
      show(newItems, rowFor) {
        items = newItems;
        makeRow = rowFor;
        built = new Map();
        draw();
      },
      draw,
    };
  }

  ui.createWindowedList = createWindowedList;
})(window.NelmUI);
