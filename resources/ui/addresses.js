// Addresses handed to the application (command line, desktop links, the search field): what each
// one asks for. The forms are described in docs/addresses.md.
//   nelm://play?v=<video id or address>   play that video
//   nelm://search?q=<text>                search for the text
//   file:///path/to/file.m4a              play a local file
//   https://… (a video)                   play it; any other http(s) address lists its tracks
"use strict";

(function (ui) {
  // One of { kind: "play", target } | { kind: "search", query } | { kind: "file", path }
  // | { kind: "list", url } | { kind: "invalid", reason }; nothing for an empty address.
  function parseAddress(text) {
    const address = String(text || "").trim();
    if (!address) return null;
    const nelm = /^nelm:(?:\/\/)?\/*([^/?#]*)\/?(?:\?([^#]*))?/i.exec(address);
    if (nelm) {
      const action = nelm[1].toLowerCase();
      const params = new URLSearchParams(nelm[2] || "");
      if (action === "play") {
        const target = (params.get("v") || "").trim();
        return target ? { kind: "play", target } : { kind: "invalid", reason: "no video given (v=)" };
      }
      if (action === "search") {
        const query = (params.get("q") || "").trim();
        return query ? { kind: "search", query } : { kind: "invalid", reason: "no search text given (q=)" };
      }
      return { kind: "invalid", reason: "unknown action \u201c" + action + "\u201d" };
    }
    if (/^file:/i.test(address)) {
      try {
        const url = new URL(address);
        if (url.host && url.host !== "localhost") return { kind: "invalid", reason: "not a local file" };
        const path = decodeURIComponent(url.pathname);
        return path && path !== "/" ? { kind: "file", path } : { kind: "invalid", reason: "no file given" };
      } catch (error) {
        return { kind: "invalid", reason: "not a file address" };
      }
    }
    if (address.startsWith("/")) return { kind: "file", path: address };
    if (/^https?:\/\/\S+$/i.test(address)) {
      const video = /[?&]v=[^&#]+|youtu\.be\/[^/?#]+|\/shorts\/[^/?#]+/i.test(address) && !/[?&]list=/i.test(address);
      return video ? { kind: "play", target: address } : { kind: "list", url: address };
    }
    if (/^[a-z][a-z0-9+.-]*:\/\//i.test(address)) return { kind: "invalid", reason: "unsupported address" };
    return { kind: "search", query: address };
  }

  const fileName = (path) => path.split("/").filter(Boolean).pop() || path;

  ui.parseAddress = parseAddress;
  ui.fileName = fileName;
})(window.NelmUI);
