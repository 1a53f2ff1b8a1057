// Small DOM helpers shared by every screen. Titles and other outside texts always become text
// nodes, never HTML. The setters touch the page only when the shown value changes.
"use strict";

window.NelmUI = window.NelmUI || {};

(function (ui) {
  // Element with attributes, properties, listeners ("onclick") and children (texts become text
  // nodes). A "title" becomes the page's own tooltip (see below).
  function h(tag, props, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key.startsWith("on")) element.addEventListener(key.slice(2), value);
      else if (key === "title") setTip(element, value);
      else if (key === "class") element.className = value;
      else if (key === "dataset") Object.assign(element.dataset, value);
      else if (key in element) element[key] = value;
      else element.setAttribute(key, value);
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
  }

  const shown = new WeakMap(); // element → { text, styles }
  const memo = (element) => {
    let entry = shown.get(element);
    if (!entry) shown.set(element, (entry = { text: undefined, title: undefined, styles: {} }));
    return entry;
  };

  function setText(element, text) {
    const entry = memo(element);
    if (entry.text === text) return;
    entry.text = text;
    element.textContent = text;
  }

  function setTitle(element, text) {
    const entry = memo(element);
    if (entry.title === text) return;
    entry.title = text;
    element.title = text;
  }

  function setStyle(element, property, value) {
    const entry = memo(element);
    if (entry.styles[property] === value) return;
    entry.styles[property] = value;
    element.style.setProperty(property, value);
  }

  // The page draws its tooltips itself, from data-tip: the window's own tooltip is a window of
  // its own over the page, which takes the click meant for the button under it (the next row's
  // "+"), stays cut at the window's edge and may show a text the element no longer has. This
  // one shows what the element says when it appears, stays inside the page, never takes a click
  // and goes at any press, key, wheel or scroll.
  const tipDelayMs = 600;
  let tip = null;
  let tipFor = null;   // the element whose tip shows or is due
  let tipTimer = 0;
  let pressedOn = null; // no tip again for the element pressed until the pointer leaves it

  function setTip(element, text) {
    element.dataset.tip = text;
    if (element.tagName === "BUTTON" || element.tagName === "INPUT" || element.tagName === "SELECT") {
      element.setAttribute("aria-label", text);
    }
  }
  function hideTip() {
    clearTimeout(tipTimer);
    tipTimer = 0;
    tipFor = null;
    if (tip) tip.hidden = true;
  }
  function showTip(element, x) {
    tipTimer = 0;
    if (!element.isConnected || !element.dataset.tip) return;
    if (!tip) {
      tip = h("div", { id: "tip", role: "tooltip", hidden: true });
      document.body.append(tip);
    }
    tip.textContent = element.dataset.tip;
    tip.hidden = false;
    const box = element.getBoundingClientRect();
    const margin = 4;
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    const left = Math.max(margin, Math.min(x - width / 2, innerWidth - width - margin));
    const below = box.bottom + margin;
    const top = below + height <= innerHeight - margin ? below : Math.max(margin, box.top - height - margin);
    tip.style.left = Math.round(left) + "px";
    tip.style.top = Math.round(top) + "px";
  }
  document.addEventListener("mouseover", (event) => {
    const element = event.target.closest ? event.target.closest("[data-tip]") : null;
    if (element === tipFor) return;
    hideTip();
    if (!element || element === pressedOn) return;
    tipFor = element;
    const x = event.clientX;
    tipTimer = setTimeout(() => showTip(element, x), tipDelayMs);
  });
  document.addEventListener("mouseout", (event) => {
    const to = event.relatedTarget;
    if (pressedOn && !(to && pressedOn.contains(to))) pressedOn = null;
    if (tipFor && !(to && tipFor.contains(to))) hideTip();
  });
  for (const type of ["pointerdown", "keydown", "wheel"]) {
    window.addEventListener(type, (event) => {
      if (event.type === "pointerdown") pressedOn = tipFor;
      hideTip();
    }, true);
  }
  window.addEventListener("scroll", hideTip, true);
  window.addEventListener("blur", hideTip);

  // "m:ss" (or "h:mm:ss"); a duration that is not known is "–".
  function time(seconds) {
    if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "–";
    const s = Math.floor(seconds);
    const hours = Math.floor(s / 3600);
    const minutes = Math.floor((s % 3600) / 60);
    const rest = String(s % 60).padStart(2, "0");
    return hours > 0 ? hours + ":" + String(minutes).padStart(2, "0") + ":" + rest : minutes + ":" + rest;
  }
  // A track's length is known once it is a second or more: less is an engine's first guess for a
  // stream it cannot measure yet, never a length worth showing as "0:00".
  const isLength = (seconds) => typeof seconds === "number" && Number.isFinite(seconds) && seconds >= 1;
  const duration = (seconds) => (isLength(seconds) ? time(seconds) : "–");

  const plural = (count, one, many) => count + " " + (count === 1 ? one : many);

  // One row of a track list (search results, queue, library). The whole row plays it (a click
  // anywhere outside its buttons, or Enter once Tab has reached it); without `play` the row only
  // shows. `extra` adds small buttons as [label, tooltip, action, destructive]: a destructive one
  // acts on the first click of a double-click only. `key` names the row for showRows.
  function trackRow(item, { play = null, current = false, extra = [], meta = null, key = null }) {
    const title = item.title || item.id;
    const row = h("li", { class: current ? "current" : "" },
      h("span", { class: "title", title }, title),
      h("span", { class: "meta" }, item.author || item.artist || ""),
      h("span", { class: "meta figure" }, meta !== null ? meta : duration(item.duration)));
    if (key !== null) row.dataset.key = key;
    if (play) {
      row.classList.add("playable");
      row.tabIndex = 0;
      row.addEventListener("click", (event) => { if (!event.target.closest("button")) play(); });
      row.addEventListener("keydown", (event) => {
        if (event.key === "Enter" && event.target === row) {
          event.preventDefault();
          play();
        }
      });
    }
    for (const [label, tip, action, destructive] of extra) {
      row.append(h("button", { title: tip, onclick: (event) => {
        if (destructive && event.detail > 1) return;
        action();
      } }, label));
    }
    return row;
  }

  // Runs `change`, which redraws the rows of `list`; a row (or a button in it) that had the
  // keyboard focus before hands it to its redrawn self, so Tab goes on from where it was.
  function keepingFocus(list, change) {
    const active = document.activeElement;
    const activeRow = active && active !== list && list.contains(active) ? active.closest("li") : null;
    const key = activeRow ? activeRow.dataset.key : null;
    const onButton = Boolean(activeRow) && active !== activeRow;
    change();
    if (!key || list.contains(active)) return;
    const row = [...list.children].find((child) => child.dataset.key === key && !child.classList.contains("gone"));
    const target = row && ((onButton && row.querySelector("button")) || row);
    if (target) target.focus({ preventScroll: true });
  }

  // Stand-ins go when the pointer leaves the list, leaves the page, or the list is no longer
  // under it (its tab was left): whichever comes first.
  function settleStandIns(list) {
    const clear = () => { for (const row of list.querySelectorAll("li.gone")) row.remove(); };
    if (!list.dataset.settles) {
      list.dataset.settles = "1";
      list.addEventListener("mouseleave", clear);
      document.addEventListener("mouseout", (event) => { if (!event.relatedTarget) clear(); });
    }
    if (list.dataset.checking) return;
    list.dataset.checking = "1";
    const check = () => {
      if (list.querySelector("li.gone") && list.matches(":hover")) return setTimeout(check, 500);
      delete list.dataset.checking;
      clear();
    };
    setTimeout(check, 500);
  }

  // Puts `rows` into `list`. While the pointer is over the list, a row that went away leaves a
  // blank stand-in of its height in its place until the pointer leaves, so that nothing slides
  // under the pointer: the next click lands on nothing rather than on another row's button.
  // Rows are matched by their data-key.
  function showRows(list, rows) {
    const wanted = new Set(rows.map((row) => row.dataset.key).filter(Boolean));
    const gone = list.matches(":hover")
      ? [...list.children].filter((row) => row.dataset.key && !wanted.has(row.dataset.key))
      : [];
    const shown = [...rows];
    for (const old of gone) {
      const at = [...list.children].indexOf(old);
      const standIn = h("li", { class: "gone", "aria-hidden": "true" });
      standIn.style.height = old.getBoundingClientRect().height + "px";
      standIn.dataset.key = old.dataset.key;
      shown.splice(Math.min(at, shown.length), 0, standIn);
    }
    keepingFocus(list, () => list.replaceChildren(...shown));
    if (gone.length) settleStandIns(list);
  }

  // Makes a namer of rows: it gives each item (the same object) a key of its own that stays with
  // it while the list changes around it.
  function createRowKeys() {
    const keys = new WeakMap();
    let last = 0;
    return (item) => {
      if (!keys.has(item)) keys.set(item, "r" + ++last);
      return keys.get(item);
    };
  }

  ui.dom = { h, setText, setTitle, setTip, setStyle, time, duration, isLength, plural };
  ui.trackRow = trackRow;
  ui.showRows = showRows;
  ui.keepingFocus = keepingFocus;
  ui.createRowKeys = createRowKeys;
})(window.NelmUI);
