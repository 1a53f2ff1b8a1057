// Playback for the host benchmark, after the test probe's prelude and the reference bundle:
// nelmProbeFinish(nelmBenchPlayback(url, levels)) starts `url` once the reference UI runs (with
// the level meter when `levels` is true), as the UI itself would after a search, so the UI's own
// listeners receive every event. The probe reports {"kind":"playing"} at the first position past 0.
window.nelmBenchPlayback = function (url, levels) {
  "use strict";
  return function () {
    const Player = NativeModules.Player;
    const subscription = new NativeEventEmitter(Player).addListener("onProgress", (body) => {
      if (!(body.position > 0)) return;
      subscription.remove();
      NativeModules.TestProbe.report(JSON.stringify({ kind: "playing" }));
    });
    if (levels) Player.enableLevels(true);
    Player.load(url, 0);
  };
};
