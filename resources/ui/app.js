// Wires the screens together: the page's frame (title band, tabs, status line, transport),
// keyboard shortcuts, remote commands, addresses from Linking, and the start-up order (stored
// settings are read at start and reach the player right before its first load).
"use strict";

(function (ui) {
  const { h } = ui.dom;
  const tabNames = { tabNow: "Now", tabQueue: "Queue", tabLibrary: "Library", tabSearch: "Search" };

  function startApp(initialProps, root, early) {
    const modules = NativeModules;
    const { Extractor, NowPlaying, Shortcuts, Downloader } = modules;
    const store = ui.createStore();
    const { state } = store;
    const messages = ui.createMessages(store);
    const settings = ui.createSettings(store, modules, messages);
    const ready = settings.restore().catch(() => {});
    const transport = ui.createTransport(store, modules, messages, ready, settings.applyToPlayer);
    const library = ui.createLibrary(store, modules, messages, transport);
    const search = ui.createSearch(store, modules, messages, transport, library, openAddress);

    const sections = {
      tabNow: h("section", { id: "tabNow" }, h("h2", {}, "Now playing"), transport.nowCard, settings.loginRow),
      tabQueue: h("section", { id: "tabQueue" }, h("h2", {}, "Queue"), transport.queueEmpty, transport.queueList),
      tabLibrary: library.section,
      tabSearch: search.section,
    };
    const tabs = Object.keys(sections).map((key) =>
      h("button", { class: "tab", dataset: { tab: key }, onclick: () => showTab(key) }, tabNames[key]));

    root.append(h("div", { id: "app" },
      h("header", {}, h("span", { class: "brand" }, "Nelm")),
      h("nav", {}, ...tabs),
      h("main", {}, ...Object.values(sections)),
      h("div", { class: "status-band" }, messages.line, messages.details),
      h("div", { class: "player" }, transport.footer, settings.controls)));

    // The search field takes the focus once its tab is drawn: a hidden field cannot have it.
    let focusSearchField = false;
    let pasteIntoField = false; // and the clipboard goes into it (Ctrl+V outside a text field)
    let shownTab = "";
    function drawTab() {
      // A tab being closed takes the focus and the caret with it. WebKit moves the focus off a
      // field it hides but leaves the field's caret behind in the hidden tab, where it blinks
      // unseen and has the page drawn twice a second for as long as it stays.
      const leaving = sections[shownTab];
      if (leaving && shownTab !== state.tab) {
        if (leaving.contains(document.activeElement)) document.activeElement.blur();
        const selection = getSelection();
        if (selection.type === "Caret" && leaving.contains(selection.anchorNode)) selection.removeAllRanges();
      }
      for (const [key, section] of Object.entries(sections)) section.classList.toggle("active", key === state.tab);
      tabs.forEach((tab) => tab.classList.toggle("active", tab.dataset.tab === state.tab));
      if (focusSearchField && state.tab === "tabSearch") {
        // The field sits at the top of its tab: a long list scrolled down goes back up to it.
        // The old query is selected, so what is typed or pasted takes its place.
        search.section.scrollTop = 0;
        search.field.focus({ preventScroll: true });
        search.field.select();
        if (pasteIntoField) document.execCommand("paste");
      }
      focusSearchField = false;
      pasteIntoField = false;
      // The Queue shows its playing track when it is shown.
      if (state.tab === "tabQueue" && shownTab !== "tabQueue") {
        const playing = transport.queueList.querySelector("li.current");
        if (playing) playing.scrollIntoView({ block: "nearest" });
      }
      shownTab = state.tab;
    }
    store.on("tab", drawTab);
    // A key pressed after Search was asked for (Ctrl+K) but before the tab is drawn is the first
    // key of the typing: the tab is drawn at once, and the key goes to the field (a copy for its
    // own listeners: the press was aimed at the element focused before).
    window.addEventListener("keydown", (event) => {
      if (!focusSearchField || state.tab !== "tabSearch" || !event.isTrusted) return;
      drawTab();
      if (document.activeElement === search.field && event.target !== search.field &&
          !search.field.dispatchEvent(new KeyboardEvent(event.type, event))) event.preventDefault();
    }, true);
    // Showing the Search tab, however it is reached, puts the typing into its field.
    function showTab(key) {
      state.tab = key;
      focusSearchField = key === "tabSearch";
      store.changed("tab");
      if (key === "tabLibrary") library.refresh();
    }

    // ---- addresses
    function openAddress(text) {
      const address = ui.parseAddress(text);
      if (!address) return;
      switch (address.kind) {
        // A track or file opened from outside shows on the Now tab.
        case "play":
          showTab("tabNow");
          return transport.playFrom([ui.withTrackId({ id: address.target,
            url: /^https?:/i.test(address.target) ? address.target : "", title: address.target, author: "", duration: 0 })], 0);
        case "file":
          showTab("tabNow");
          return transport.playFile(address.path);
        case "search":
          showTab("tabSearch");
          return search.search(address.query);
        case "list":
          showTab("tabSearch");
          return search.list(address.url);
        default:
          messages.say("Cannot open this address: " + address.reason, "Cannot open " + String(text) + ": " + address.reason);
      }
    }

    // ---- likes, remote commands and shortcuts
    function toggleLike() {
      const item = transport.current();
      if (!item || !Downloader) return;
      if (state.likes.has(item.id)) state.likes.delete(item.id);
      else state.likes.add(item.id);
      messages.say(state.likes.has(item.id) ? "Liked" : "Like removed");
      Downloader.setJSON("likes", JSON.stringify([...state.likes]));
    }
    const commands = {
      toggle: transport.toggle, next: transport.next, previous: transport.previous,
      play: transport.play, pause: transport.pause,
    };
    if (NowPlaying) {
      new NativeEventEmitter(NowPlaying).addListener("onRemoteCommand", ({ command }) => commands[command] && commands[command]());
    }
    const shortcuts = {
      search: () => showTab("tabSearch"),
      tabNow: () => showTab("tabNow"),
      tabQueue: () => showTab("tabQueue"),
      tabLibrary: () => showTab("tabLibrary"),
      tabSearch: () => showTab("tabSearch"),
      next: transport.next, prev: transport.previous, toggle: transport.toggle,
      seekBack: () => transport.seekBy(-10),
      seekForward: () => transport.seekBy(10),
      volumeDown: () => settings.volumeBy(-0.1),
      volumeUp: () => settings.volumeBy(0.1),
      like: toggleLike,
      // Ctrl+V outside a text field: the Search field takes the focus and what was copied.
      paste: () => {
        showTab("tabSearch");
        pasteIntoField = true;
      },
    };
    if (Shortcuts) {
      new NativeEventEmitter(Shortcuts).addListener("onShortcut", ({ action }) => shortcuts[action] && shortcuts[action]());
    }

    // ---- start
    showTab("tabSearch");
    if (early.touched) focusSearchField = false;
    else search.field.value = early.typed || "";
    // Is an extractor installed? The lookup answers at once for an empty text, without a child.
    // While the guidance stands, the host's word that the extractor's file changed ("Check for
    // Updates…", or the user, may have put one there) and coming back to the window look again.
    function lookForExtractor(whenMissing) {
      if (!Extractor) return;
      Extractor.searchKind("", "video", 1).then(() => messages.extractorFound(),
        (error) => { if (ui.isMissingExtractor(error)) whenMissing(error); });
    }
    lookForExtractor((error) => messages.fail("Search", error));
    window.addEventListener("focus", () => { if (state.guidance !== null) lookForExtractor(() => {}); });
    window.addEventListener("nelmhostchange", (event) => {
      if (event.detail === "extractor" && state.guidance !== null) lookForExtractor(() => {});
    });
    Linking.addEventListener("url", ({ url }) => openAddress(url));
    Linking.getInitialURL().then((url) => openAddress(url || initialProps.initialUrl)).catch(() => {});
    library.refresh();
    document.documentElement.dataset.nelmReady = "1";
  }

  ui.startApp = startApp;
})(window.NelmUI);
