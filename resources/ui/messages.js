// What the page says about failures: one short line that never moves the layout (its full text on
// demand: hover, or a click that opens it above the line), and the guidance shown when no
// extractor is installed. A line said for a cause goes when that cause goes (`clear`).
"use strict";

(function (ui) {
  const { h, setText, setTitle } = ui.dom;
  const fallbackExtractorPath = "~/.local/share/Nelm/bin/yt-dlp";
  const failureReadMs = 4000; // how long a failure stays before other news takes its place

  const errorText = (error) => String((error && (error.message || error.code)) || error || "unknown error");
  // The extractor's own advice at the end of its error line: where to report it, how to update.
  const reportAdvice = /[;,.]?\s*please report this issue on\b.*$/i;
  // The most of a failure's full text the page holds (a failing extractor may print pages).
  const fullTextLimit = 4000;
  // The line that says what went wrong: the extractor's "ERROR:" line without its advice (its
  // warnings may come first), else the first line.
  function headline(text) {
    const lines = text.split("\n");
    const error = lines.find((line) => line.startsWith("ERROR:"));
    return error === undefined ? lines[0] : error.replace(reportAdvice, "");
  }
  const bounded = (text) => (text.length > fullTextLimit ? text.slice(0, fullTextLimit) + "\u2026" : text);
  const isMissingExtractor = (error) =>
    Boolean(error && (error.code === "no_ytdlp" || /yt-dlp not found/.test(errorText(error))));

  function extractorPath() {
    const host = window.NelmHost;
    return host && typeof host.extractorPath === "string" && host.extractorPath ? host.extractorPath : fallbackExtractorPath;
  }

  function createMessages(store) {
    const { state } = store;
    const line = h("div", { id: "status", role: "status" });
    const details = h("div", { id: "statusDetails", hidden: true });
    line.addEventListener("click", () => { if (state.message) details.hidden = !details.hidden; });
    details.addEventListener("click", () => { details.hidden = true; });

    const guidanceText = h("p", { class: "guidance-text" });
    const guidanceRaw = h("p", { class: "guidance-raw" });
    const guidance = h("div", { id: "guidance", hidden: true },
      h("strong", {}, "No extractor is installed."), guidanceText, guidanceRaw);

    // A failure stays readable for a while: news that comes by itself meanwhile (`tell`: the
    // queue moving on, a download ending, or the line's end because its cause went) waits until
    // then, and the latest of it is shown. What the user's own action says (`say`) and another
    // failure show at once.
    let failureUntil = 0;
    let waiting = null; // { message } told while a failure is read
    let waitTimer = 0;
    function show(message, { failure = false, waits = false } = {}) {
      const now = performance.now();
      if (waits && now < failureUntil) {
        waiting = { message };
        if (!waitTimer) waitTimer = setTimeout(showWaiting, failureUntil - now);
        return;
      }
      waiting = null;
      failureUntil = failure ? now + failureReadMs : 0;
      state.message = message;
      store.changed("message");
    }
    function showWaiting() {
      waitTimer = 0;
      if (waiting) show(waiting.message);
    }
    const messageOf = (short, full, cause) => (short ? { short, full: full || short, cause: cause || "" } : null);
    // Shows `short` (its full text `full`); `cause` names what the line is about, for `clear`.
    function say(short, full, cause) {
      show(messageOf(short, full, cause));
    }
    // The same for news that comes by itself: it waits while a failure is read.
    function tell(short, full, cause) {
      show(messageOf(short, full, cause), { waits: true });
    }
    // Takes the line away when it was said for `cause` (also one that waits), as news that
    // comes by itself.
    function clear(cause) {
      if (waiting && waiting.message && waiting.message.cause === cause) waiting.message = null;
      else if (!waiting && state.message && state.message.cause === cause) tell("");
    }

    store.on("message", () => {
      const message = state.message;
      setText(line, message ? message.short : "");
      setTitle(line, message ? message.full : "");
      line.classList.toggle("has-details", Boolean(message && message.full !== message.short));
      setText(details, message ? message.full : "");
      if (!message) details.hidden = true;
    });

    store.on("guidance", () => {
      guidance.hidden = state.guidance === null;
      setText(guidanceText,
        "NelmPlayer plays through yt-dlp and looks for it at " + extractorPath() +
        ". Choose \u201cCheck for Updates\u2026\u201d in the tray menu, or start NelmPlayer with " +
        "\u201cbash tools/run.sh\u201d, which puts one there.");
      setText(guidanceRaw, state.guidance || "");
    });

    return {
      line, details, guidance, say, tell, clear,
      // One short line for `what` failing (what went wrong, without the extractor's advice); the
      // full text, bounded, on demand. `cause` as for `say`.
      fail(what, error, cause) {
        const full = what + ": " + errorText(error);
        if (isMissingExtractor(error)) {
          state.guidance = errorText(error);
          store.changed("guidance");
          show(messageOf(what + ": no extractor installed", full, "extractor"), { failure: true });
        } else {
          show(messageOf(what + ": " + headline(errorText(error)), bounded(full), cause), { failure: true });
        }
      },
      extractorFound() {
        clear("extractor");
        if (state.guidance === null) return;
        state.guidance = null;
        store.changed("guidance");
      },
    };
  }

  ui.createMessages = createMessages;
  ui.isMissingExtractor = isMissingExtractor;
})(window.NelmUI);
