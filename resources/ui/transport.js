// The queue and the transport: what plays, loading it (Extractor.extract → Player.load →
// NowPlaying.setInfo), play and pause, next and previous, progress, the level meter, and the Now
// and Queue tabs. The button never jams: at the end of the last track and after a failed load it
// reads "Play" again, and "Play" then starts the track again. A track that cannot be played says
// "Cannot play: …" and the queue goes on with the next track. A track given up or left stops
// sounding at once, and whatever its load still sends is not heeded. The page first touches the
// player right before its first load, which makes the engine: a session that plays nothing never
// loads it, and nothing calls the player before then.
"use strict";

(function (ui) {
  const { h, setText, setStyle, time, duration } = ui.dom;
  // A load whose position has not moved within this time while it should play did not start: a
  // stream may open and then send nothing (a file the engine cannot play is reported at once, by
  // "onError"). A page script that runs before the UI may shorten the time through
  // NelmUI.loadTimeoutMs (the end-to-end tests do).
  const loadTimeoutMs = () => (ui.loadTimeoutMs > 0 ? ui.loadTimeoutMs : 30000);
  const loadingText = "Loading\u2026";

  function createTransport(store, modules, messages, ready, applySettings) {
    const { state } = store;
    const { Extractor, Player, NowPlaying, Downloader } = modules;
    let loadToken = 0;
    let loadTimer = 0;
    let loadingFrom = ""; // the address handed to the engine last, for the failure messages
    let reportedPosition = 0; // the position and duration NowPlaying last heard
    let reportedDuration = 0;
    let publishQueued = false; // a refresh of NowPlaying waits for the end of the events at hand
    // The position the engine was sent to and when, until it reports a position there: what it
    // reports before that was sent before the jump and is no news for NowPlaying.
    let jump = null;
    // False from choosing a track until the engine has it, and again once the track is given up:
    // the previous file's last events, and those of a load given up, are not this track's.
    let engineHasTrack = false;
    // While the engine is being handed a track (Player.load not yet settled): that load's token,
    // and an error the engine reported for it meanwhile (a missing file fails that fast).
    let handingToken = 0;
    let earlyError = null;

    // ---- elements
    const nowTitle = h("div", { id: "track" });
    const nowArtist = h("div", { id: "artist" });
    const bar = h("div", { class: "fill" });
    const progress = h("div", { id: "progress", title: "Seek" }, bar);
    const elapsed = h("span", { id: "elapsed", class: "figure" });
    const playButton = h("button", { id: "playButton", onclick: () => toggle(), title: "Play / Pause" });
    const meterFill = h("div", { class: "fill" });
    const meter = h("div", { id: "meter" }, meterFill);
    const queueList = h("ul", { id: "queueList" });
    const queueEmpty = h("p", { class: "empty" }, "The queue is empty. Add tracks from Search with +.");

    const prevButton = h("button", { onclick: () => previous(), title: "Previous" }, "Prev");
    const nextButton = h("button", { onclick: () => next(), title: "Next" }, "Next");
    const footer = h("footer", {},
      nowTitle, nowArtist,
      h("div", { class: "row" }, prevButton, playButton, nextButton, progress, elapsed));
    const cardTitle = h("div", { class: "card-title" });
    const cardArtist = h("div", { class: "card-artist" });
    const cardPlace = h("div", { class: "card-place figure" });
    const meterRow = h("div", { class: "row meter-row" }, h("span", { class: "meta" }, "Level"), meter);
    const nowCard = h("div", { id: "nowCard" }, cardTitle, cardArtist, cardPlace, meterRow);

    progress.addEventListener("click", (event) => {
      const box = progress.getBoundingClientRect();
      if (state.playerStarted && state.duration > 0 && state.index >= 0 && !state.ended) {
        seekTo(((event.clientX - box.left) / box.width) * state.duration);
      }
    });

    // ---- rendering
    const current = () => state.queue[state.index];
    store.on("track", () => {
      const item = store.shown(current());
      const title = item ? item.title || item.id : "";
      // With nothing to play the controls say so by being off; the Now tab says it in words.
      // A queue with nothing chosen yet plays from its first track.
      setText(nowTitle, title);
      playButton.disabled = state.queue.length === 0;
      prevButton.disabled = state.queue.length === 0;
      nextButton.disabled = !hasNext();
      setText(nowArtist, item ? item.author || "" : "");
      setText(cardTitle, item ? title : "Nothing playing");
      setText(cardArtist, item ? item.author || "" : "Search for something, or open a track from the Library.");
      setText(cardPlace, item ? "Track " + (state.index + 1) + " of " + state.queue.length + " in the queue" : "");
    });
    store.on("settings", () => { meterRow.hidden = !state.levels; });
    store.on("playing", () => {
      setText(playButton, state.playing ? "Pause" : "Play");
      playButton.classList.toggle("loading", state.loading);
    });
    // A bar is redrawn only when its end moves by a whole pixel: a long track's progress moves
    // less than that between most position events. A bar that is not laid out (its tab is not
    // shown) has no width: it gets a thousandth. The widths come from a resize observer, so a
    // drawing never asks the page for its layout.
    const widths = new Map([[progress, 0], [meter, 0]]);
    const resized = new ResizeObserver((entries) => {
      for (const { target, contentRect } of entries) widths.set(target, contentRect.width);
      store.changed("progress", "meter");
    });
    resized.observe(progress);
    resized.observe(meter);
    const scaled = (track, fraction) => {
      const width = Math.round(widths.get(track) * devicePixelRatio);
      const shown = width > 0 ? Math.round(fraction * width) / width : Math.round(fraction * 1000) / 1000;
      return "scaleX(" + shown + ")";
    };
    // A bar that moves no more than a few pixels a second moves with the clock, at each whole
    // second, so that the two are drawn together: one drawing a second instead of two or three.
    const clockPace = 4;
    store.on("progress", () => {
      const withClock = state.duration > 0 && (widths.get(progress) * devicePixelRatio) / state.duration <= clockPace;
      const position = withClock ? Math.floor(state.position) : state.position;
      const fraction = state.duration > 0 ? Math.min(1, Math.max(0, position / state.duration)) : 0;
      setStyle(bar, "transform", scaled(progress, fraction));
      setText(elapsed, time(state.position) + " / " + duration(state.duration));
    });
    // The meter holds its loudest reading for a while: it is drawn a few times a second, from
    // readings that come in batches of any size, and whichever reading came last would make it
    // jump at random.
    const levelHoldMs = 300;
    let levelSetAt = -Infinity;
    store.on("meter", () => setStyle(meterFill, "transform", scaled(meter, state.level)));
    const rowKey = ui.createRowKeys();
    const drawQueue = () => {
      queueEmpty.hidden = state.queue.length > 0;
      ui.showRows(queueList, state.queue.map((item, i) => ui.trackRow(store.shown(item), {
        current: i === state.index,
        key: rowKey(item),
        play: () => playAt(i),
        extra: [["\u2715", "Remove from queue", () => removeFromQueue(item), true]],
      })));
    };
    store.on("queue", drawQueue);
    store.on("resolved", drawQueue);

    // ---- playback
    function setPlaybackState(playing) {
      if (NowPlaying) NowPlaying.setPlaybackState(playing);
    }

    function stopLoadTimer() {
      if (loadTimer) clearTimeout(loadTimer);
      loadTimer = 0;
    }
    // Counts down, afresh, to "Cannot play" for the track being loaded.
    function startLoadTimer() {
      stopLoadTimer();
      const token = loadToken;
      loadTimer = setTimeout(() => {
        if (token === loadToken && state.loading) loadFailed(new Error("no sound arrived from " + loadingFrom));
      }, loadTimeoutMs());
    }

    // The track stands still: "Play" starts it again from the beginning.
    function halt(position) {
      stopLoadTimer();
      state.playing = false;
      state.loading = false;
      state.ended = true;
      state.position = position;
      store.changed("playing", "progress");
      setPlaybackState(false);
    }

    // The engine stops sounding: what it has loaded, or is still loading, stays silent until the
    // next load or "Play". (A stalled stream whose data comes later would start playing.)
    function silenceEngine() {
      if (state.playerStarted) Player.pause();
    }

    // Gives the track up: the engine falls silent, its events for this load are not heeded, the
    // status line says why, and the queue goes on with the next track (without an extractor the
    // next one would fail the same way). After the last track the transport stands at "Play".
    function loadFailed(error) {
      engineHasTrack = false;
      silenceEngine();
      halt(0);
      messages.fail("Cannot play", error, "cannotPlay");
      if (hasNext() && !ui.isMissingExtractor(error)) playAt(state.index + 1, { keepMessage: true });
    }

    async function streamFor(item) {
      if (item.path) return { url: item.path };
      if (item.local && Downloader) {
        const path = await Downloader.pathFor(item.id);
        if (path) return { url: path };
      }
      if (!Extractor) throw new Error("no extractor module");
      // The item's address when it has one: an id alone names only a YouTube video.
      const stream = await Extractor.extract(item.url || item.id);
      messages.extractorFound();
      return stream;
    }

    // Plays the queue's track `index`. `keepMessage`: the status line keeps what it says (why the
    // track before could not be played) instead of "Loading…". `byItself`: the queue moves on
    // (a track ended), so "Loading…" waits while a failure is read.
    async function playAt(index, { keepMessage = false, byItself = false } = {}) {
      const item = state.queue[index];
      if (!item || !Player) return;
      const token = ++loadToken;
      stopLoadTimer();
      engineHasTrack = false;
      jump = null;
      // The track left behind falls silent now, also one still loading: its load may settle later.
      silenceEngine();
      if (state.playing) setPlaybackState(false);
      state.index = index;
      state.loading = true;
      state.playing = false;
      state.ended = false;
      state.position = 0;
      state.duration = ui.dom.isLength(item.duration) ? item.duration : 0;
      store.changed("track", "queue", "playing", "progress");
      if (!keepMessage) (byItself ? messages.tell : messages.say)(loadingText, "", "loading");
      try {
        await ready;
        const stream = await streamFor(item);
        if (token !== loadToken) return; // another track was chosen meanwhile
        if (typeof stream.title === "string" && stream.title) item.title = stream.title;
        if (typeof stream.author === "string" && stream.author) item.author = stream.author;
        if (ui.dom.isLength(stream.duration)) item.duration = stream.duration;
        store.resolve(item.id, stream);
        if (ui.dom.isLength(item.duration)) state.duration = item.duration;
        startPlayer();
        loadingFrom = stream.url;
        handingToken = token;
        earlyError = null;
        await Player.load(stream.url, 0);
        if (token !== loadToken) return;
        handingToken = 0;
        engineHasTrack = true;
        if (earlyError) return loadFailed(earlyError);
        state.playing = true;
        store.changed("track", "queue", "playing", "progress");
        // The system hears "playing" once the sound moves (see onProgress): until then it would
        // count a position that nothing plays.
        publishInfo(0);
        startLoadTimer();
      } catch (error) {
        if (token === loadToken) loadFailed(error);
      }
    }

    // Play with nothing chosen starts the queue's first track.
    function setPlaying(playing) {
      if (!Player) return;
      if (state.index < 0) {
        if (playing && state.queue.length > 0) playAt(0);
        return;
      }
      if (playing && (state.ended || (state.loading && !engineHasTrack))) {
        if (state.ended) playAt(state.index);
        return;
      }
      state.playing = playing;
      if (state.playerStarted) {
        if (playing) Player.play();
        else Player.pause();
      }
      // A paused track stands still by choice: the load timer waits for it to be played again.
      if (state.loading && !playing) stopLoadTimer();
      else if (state.loading && !loadTimer) startLoadTimer();
      store.changed("playing");
      setPlaybackState(playing && !state.loading);
      // The system's position stops where the engine's stood, not where it would have counted to.
      if (!playing && engineHasTrack && !state.loading && !state.ended) publishInfo(state.position);
    }
    const toggle = () => setPlaying(!state.playing);
    const hasNext = () => state.index + 1 < state.queue.length;
    const next = () => { if (hasNext()) playAt(state.index + 1); };
    const previous = () => {
      if (state.position > 3 && state.playerStarted && !state.ended) seekTo(0);
      else if (state.queue.length > 0) playAt(Math.max(0, state.index - 1)); // nothing chosen: the first
    };
    const seekBy = (delta) => {
      if (state.playerStarted && state.index >= 0 && !state.ended) seekTo(Math.max(0, state.position + delta));
    };
    // The system hears of a jump at once: it tells its listeners of it. The clock and the bar go
    // there at once too: the engine's next report may be half a second away.
    function seekTo(position) {
      Player.seek(position);
      if (!engineHasTrack) return;
      jump = { position, at: performance.now() };
      state.position = state.duration > 0 ? Math.min(position, state.duration) : position;
      store.changed("progress");
      publishInfo(position);
    }

    // Plays `items` from `index` on, as a new queue. Tracks added with + that have not played yet
    // stay queued, right after the chosen track, as desktop players keep a user's own queue when
    // a list is played.
    function playFrom(items, index) {
      const chosen = items.map((item) => ({ ...item }));
      const waiting = state.queue.slice(state.index + 1).filter((entry) => entry.added && entry.id !== chosen[index].id);
      chosen.splice(index + 1, 0, ...waiting);
      state.queue = chosen;
      playAt(index);
    }
    function enqueue(item) {
      state.queue.push({ ...item, added: true });
      store.changed("queue", "track");
      messages.say("Added to the queue: " + (item.title || item.id));
    }
    // Removes the queue's entry `item` (the row's own object: rows may have moved meanwhile).
    function removeFromQueue(item) {
      const index = state.queue.indexOf(item);
      if (index < 0) return;
      if (index === state.index) return messages.say("The playing track stays in the queue", "", "queue");
      state.queue.splice(index, 1);
      if (index < state.index) state.index -= 1;
      messages.clear("queue");
      store.changed("queue", "track");
    }
    // A local file, played by path.
    function playFile(path) {
      playFrom([{ id: path, path, title: ui.fileTitle(path), author: "", duration: 0 }], 0);
    }

    // ---- engine events: each one updates the state; drawing waits for the next frame
    function onProgress({ position, duration: total }) {
      if (typeof position !== "number" || state.index < 0 || !engineHasTrack) return;
      // The track has started once its position moves: an engine that cannot read the file may
      // still report 0 (and even the duration) before it stops. Loads start at 0.
      if (state.loading && position > 0) {
        state.loading = false;
        stopLoadTimer();
        // A track sounds: the words about loading it, or about the track that could not play, go.
        messages.clear("loading");
        messages.clear("cannotPlay");
        store.changed("playing");
        // The sound moves: from here the system counts the position on.
        publishInfo(position);
        setPlaybackState(state.playing);
      }
      // Positions sent before a jump landed are left out (for a few seconds at most: a jump may
      // land elsewhere): the clock stays where the jump goes.
      if (jump && (Math.abs(position - jump.position) < 2 || performance.now() - jump.at > 3000)) jump = null;
      if (!jump) state.position = position;
      if (total > 0) {
        state.duration = total;
        // The engine's length is the track's: a stream it could not measure at first gets its
        // true length later. A change of a second or more reaches every list.
        const item = current();
        if (item && ui.dom.isLength(total) && !(Math.abs((item.duration || 0) - total) < 1)) {
          item.duration = total;
          store.resolve(item.id, { duration: total });
        }
      }
      store.changed("progress");
      // The system's display counts the position on at the speed playing; a refresh every few
      // seconds keeps it true, and while paused it stands where the engine stopped. The length
      // goes out as soon as it is known. Nothing goes out while a jump has not landed.
      const moved = state.playing ? Math.abs(position - reportedPosition) >= 5 : position !== reportedPosition && !state.ended;
      if (!jump && (moved || state.duration !== reportedDuration)) publishSoon();
    }
    // Events come in batches (several a second while shown, fewer while hidden): the refresh
    // goes out once the batch is handled, with its latest position.
    function publishSoon() {
      if (publishQueued) return;
      publishQueued = true;
      queueMicrotask(() => {
        publishQueued = false;
        if (engineHasTrack && !jump) publishInfo(state.position);
      });
    }
    // Tells the system what plays. An unknown artist goes out empty.
    function publishInfo(position) {
      reportedPosition = position;
      reportedDuration = state.duration;
      const item = store.shown(current());
      if (NowPlaying) NowPlaying.setInfo(item ? item.title || item.id : "", item ? item.author || "" : "", state.duration, position);
    }
    // The engine could not play the file (a missing file, no audio, an address that does not answer).
    function onError({ message }) {
      const why = typeof message === "string" && message ? message : "the engine cannot play it";
      const error = new Error(why + " (" + loadingFrom + ")");
      if (engineHasTrack) loadFailed(error);
      else if (handingToken !== 0 && handingToken === loadToken) earlyError = error;
    }
    function onEnded() {
      if (!engineHasTrack) return;
      if (hasNext()) return playAt(state.index + 1, { byItself: true });
      halt(state.duration > 0 ? state.duration : state.position);
    }
    function onLevels({ level }) {
      if (typeof level !== "number") return;
      const reading = Math.min(1, Math.max(0, level));
      const now = performance.now();
      if (reading < state.level && now - levelSetAt < levelHoldMs) return;
      state.level = reading;
      levelSetAt = now;
      store.changed("meter");
    }
    // Once, right before the first load: listens to the player and hands it every setting.
    function startPlayer() {
      if (state.playerStarted) return;
      state.playerStarted = true;
      const player = new NativeEventEmitter(Player);
      player.addListener("onProgress", onProgress);
      player.addListener("onEnded", onEnded);
      player.addListener("onLevels", onLevels);
      player.addListener("onError", onError);
      applySettings();
    }

    return {
      footer, nowCard, queueList, queueEmpty,
      playFrom, playFile, enqueue, toggle, next, previous, seekBy,
      play: () => setPlaying(true), pause: () => setPlaying(false), current,
    };
  }

  ui.createTransport = createTransport;
})(window.NelmUI);
