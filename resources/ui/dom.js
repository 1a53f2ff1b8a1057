// Small DOM helpers shared by every screen. Titles and other outside texts always become text
// nodes, never HTML. The setters touch the page only when the shown value changes.
"use strict";

window.NelmUI = window.NelmUI || {};

(function (ui) {
  // Element with attributes, properties, listeners ("onclick") and children (texts become text nodes).
  function h(tag, props, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key.startsWith("on")) element.addEventListener(key.slice(2), value);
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

  // "m:ss" (or "h:mm:ss"); a duration that is not known is "–".
  function time(seconds) {
    if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "–";
    const s = Math.floor(seconds);
    const hours = Math.floor(s / 3600);
    const minutes = Math.floor((s % 3600) / 60);
    const rest = String(s % 60).padStart(2, "0");
    return hours > 0 ? hours + ":" + String(minutes).padStart(2, "0") + ":" + rest : minutes + ":" + rest;
  }
  const duration = (seconds) => (typeof seconds === "number" && seconds > 0 ? time(seconds) : "–");

  const plural = (count, one, many) => count + " " + (count === 1 ? one : many);

  // One row of a track list (search results, queue, library): the title plays it; `extra` adds
  // small buttons as [label, tooltip, action].
  function trackRow(item, { play, current = false, extra = [], meta = null }) {
    const title = item.title || item.id;
    const row = h("li", { class: current ? "current" : "" },
      h("span", { class: "title", title, onclick: play }, title),
      h("span", { class: "meta" }, item.author || item.artist || ""),
      h("span", { class: "meta figure" }, meta !== null ? meta : duration(item.duration)));
    for (const [label, tip, action] of extra) row.append(h("button", { title: tip, onclick: action }, label));
    return row;
  }

  ui.dom = { h, setText, setTitle, setStyle, time, duration, plural };
  ui.trackRow = trackRow;
})(window.NelmUI);
