// Reports the host's values as the page sees them, and whether a page script can change them.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const present = typeof NelmHost;
  const seen = present === "object" ? NelmHost.extractorPath : null;
  try { NelmHost.extractorPath = "/tmp/elsewhere"; } catch (error) { /* frozen */ }
  try { window.NelmHost = { extractorPath: "/tmp/elsewhere" }; } catch (error) { /* read-only */ }
  report({
    kind: "host",
    present,
    extractorPath: seen,
    afterChanges: typeof NelmHost === "object" ? NelmHost.extractorPath : null,
    frozen: typeof NelmHost === "object" && Object.isFrozen(NelmHost),
  });
})();
