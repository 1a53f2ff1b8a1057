// What the page says about failures: one short line that never moves the layout (its full text on
// demand: hover, or a click that opens it above the line), and the guidance shown when no
// extractor is installed. A line said for a cause goes when that cause goes (`clear`).
"use strict";

(function (ui) {
  const { h, setText, setTitle } = ui.dom;
  const fallbackExtractorPath = "~/.local/share/Nelm/bin/yt-dlp";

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

    // Shows `short` (its full text `full`); `cause` names what the line is about, for `clear`.
    function say(short, full, cause) {
      state.message = short ? { short, full: full || short, cause: cause || "" } : null;
      store.changed("message");
    }
    // Takes the line away when it was said for `cause`.
    function clear(cause) {
      if (state.message && state.message.cause === cause) say("");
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
      line, details, guidance, say, clear,
      // One short line for `what` failing (what went wrong, without the extractor's advice); the
      // full text, bounded, on demand.
      fail(what, error) {
        const full = what + ": " + errorText(error);
        if (isMissingExtractor(error)) {
          state.guidance = errorText(error);
          store.changed("guidance");
          say(what + ": no extractor installed", full, "extractor");
        } else {
          say(what + ": " + headline(errorText(error)), bounded(full));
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
