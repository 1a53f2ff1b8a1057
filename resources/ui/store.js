// The one place that holds the UI's state, and the frame loop that shows it. Event handlers change
// the state at once (every event counts); `changed(part)` only marks a part of the page stale.
// Stale parts are drawn together soon after, at most once per frame's time, and not at all while
// the page is hidden: they are drawn once when it is shown again. The drawing waits on a plain
// timer, not on an animation frame: asking for frames keeps the display's frame clock ticking in
// both of WebKit's processes, 60 times a second, though a playing track changes the page only a
// few times a second.
"use strict";

(function (ui) {
  function createStore() {
    const state = {
      tab: "tabSearch",
      results: { items: [], title: "", count: null },
      queue: [],         // items: { id, url, title, author, duration, path? }
      index: -1,
      playing: false,
      loading: false,
      ended: false,      // the last track played to its end, or a load failed: "Play" starts it again
      position: 0,
      duration: 0,
      level: 0,
      volume: 0.8,
      speed: 1,
      normalize: false,
      levels: false,
      playerStarted: false, // the player has the settings and is listened to: from the first load on
      loginItem: null,   // null until known
      likes: new Set(),
      downloads: new Map(), // id → { item, fraction, cancelling }
      library: [],
      confirmRemove: null,  // id of the library entry that asks before deleting
      resolved: new Map(),  // id → { title, author, duration } as the extractor or the engine gave them
      message: null,        // { short, full, cause }
      guidance: null,       // raw text of a "no_ytdlp" rejection while no extractor is installed
    };

    const renderers = new Map(); // part → [function]
    const stale = new Set();
    const frameMs = 16;
    let frame = 0;
    let drawnAt = -Infinity;

    function draw() {
      frame = 0;
      drawnAt = performance.now();
      if (document.hidden) return;
      // A renderer listed under several stale parts runs once.
      const due = new Set();
      for (const part of stale) for (const render of renderers.get(part) || []) due.add(render);
      stale.clear();
      for (const render of due) render(state);
    }

    function schedule() {
      if (frame || document.hidden || stale.size === 0) return;
      frame = setTimeout(draw, Math.max(0, drawnAt + frameMs - performance.now()));
    }

    document.addEventListener("visibilitychange", () => {
      if (document.hidden && frame) {
        clearTimeout(frame);
        frame = 0;
      }
      schedule();
    });

    return {
      state,
      // `item` as it was resolved: the resolved title, author and duration where known.
      shown(item) {
        const resolved = item && state.resolved.get(item.id);
        return resolved ? { ...item, ...resolved } : item;
      },
      // Keeps what resolving the track `id` gave (only the fields that carry something): every
      // list shows a track by its one name and length. The lists are drawn again only when what
      // is known changes.
      resolve(id, { title, author, duration }) {
        const before = state.resolved.get(id) || {};
        const known = { ...before };
        if (typeof title === "string" && title) known.title = title;
        if (typeof author === "string" && author) known.author = author;
        if (ui.dom.isLength(duration)) known.duration = duration;
        if (known.title === before.title && known.author === before.author && known.duration === before.duration) return;
        state.resolved.set(id, known);
        this.changed("resolved");
      },
      // Registers `render(state)` for `part`; it runs once at the next frame.
      on(part, render) {
        if (!renderers.has(part)) renderers.set(part, []);
        renderers.get(part).push(render);
        stale.add(part);
        schedule();
      },
      changed(...parts) {
        for (const part of parts) stale.add(part);
        schedule();
      },
    };
  }

  ui.createStore = createStore;
})(window.NelmUI);
