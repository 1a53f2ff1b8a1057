// Playback for the host benchmark, after the test probe's prelude and the reference bundle:
// nelmProbeFinish(nelmBenchPlayback(url, levels)). The application is started with `url` as its
// address (NELM_URL), which the reference UI plays as a user's address; a page that does not play
// it within a few seconds gets it loaded from here. With `levels`, the meter is turned on once
// playback runs: by the page's own "levels" box when it has one, else directly. The probe reports
// {"kind":"playing"} at the first position past 0.
window.nelmBenchPlayback = function (url, levels) {
  "use strict";
  return function () {
    const Player = NativeModules.Player;
    let playing = false;
    const subscription = new NativeEventEmitter(Player).addListener("onProgress", (body) => {
      if (playing || !(body.position > 0)) return;
      playing = true;
      if (levels) {
        const box = document.getElementById("levels");
        if (box && !box.checked) box.click();
        else if (!box) Player.enableLevels(true);
      }
      subscription.remove();
      NativeModules.TestProbe.report(JSON.stringify({ kind: "playing" }));
    });
    setTimeout(() => { if (!playing) Player.load(url, 0); }, 3000);
  };
};
