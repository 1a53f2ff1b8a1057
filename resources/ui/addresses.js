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
  // A file's name without its extension ("song one" for ".../song one.m4a").
  const fileTitle = (path) => fileName(path).replace(/(.)\.[A-Za-z0-9]{1,5}$/, "$1");

  // The YouTube video an address names, or "".
  function youtubeVideoId(url) {
    let address;
    try {
      address = new URL(String(url || ""));
    } catch (error) {
      return "";
    }
    const host = address.hostname.toLowerCase().replace(/^(www|m|music)\./, "");
    let id = "";
    if (host === "youtu.be") id = address.pathname.split("/")[1] || "";
    else if (host === "youtube.com" || host === "youtube-nocookie.com") {
      id = address.searchParams.get("v") || (/^\/(?:shorts|embed|live)\/([^/]+)/.exec(address.pathname) || [])[1] || "";
    }
    return /^[A-Za-z0-9_-]{11}$/.test(id) ? id : "";
  }

  const decoded = (text) => {
    try {
      return decodeURIComponent(text);
    } catch (error) {
      return text;
    }
  };

  // A short hash of a text: 12 hex digits (two 32-bit FNV-1a sums with different seeds).
  function shortHash(text) {
    let a = 0x811c9dc5;
    let b = 0x01000193 ^ 0x5bd1e995;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x01000193) ^ (b >>> 15);
    }
    return (a >>> 0).toString(16).padStart(8, "0") + ((b >>> 0) & 0xffff).toString(16).padStart(4, "0");
  }

  // The id under which the page keeps a track (queue, likes, downloads, whose files it names):
  // a YouTube video keeps its video id; anything else gets one made from its address, since the
  // extractor's own ids for other pages ("mix-2") repeat from page to page. Such an id is the
  // extractor's id (or the address's file name) in safe characters, a dash and a hash of the
  // address.
  function trackId(item) {
    const url = String(item.url || "");
    const video = youtubeVideoId(url);
    if (video) return video;
    if (!url) return String(item.id || "");
    const given = String(item.id || "");
    const stem = (given && !given.includes("/") ? given : fileTitle(decoded(url.split(/[?#]/)[0])))
      .replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40);
    return (stem ? stem + "-" : "") + shortHash(url);
  }
  // `item` with the page's own id.
  const withTrackId = (item) => ({ ...item, id: trackId(item) });

  ui.parseAddress = parseAddress;
  ui.fileTitle = fileTitle;
  ui.withTrackId = withTrackId;
})(window.NelmUI);
