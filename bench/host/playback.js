// Playback for the host benchmark, after the test probe's prelude and the reference bundle:
// nelmProbeFinish(nelmBenchPlayback(url, levels)). The application is started with `url` as its
// address (NELM_URL), which the reference UI plays as a user's address; a page that does not play
// it within a few seconds gets it loaded from here. With `levels`, the meter is turned on once
// playback runs: by the page's own "levels" box when it has one, else directly, and the page's Now
// tab, where the meter shows, is opened. The probe reports {"kind":"playing"} at the first
// position past 0.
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
        // The meter is on so that it is seen: the reference UI shows it on its Now tab.
        const nowTab = document.querySelector('[data-tab="tabNow"]');
        if (nowTab) nowTab.click();
      }
      subscription.remove();
      NativeModules.TestProbe.report(JSON.stringify({ kind: "playing" }));
    });
    setTimeout(() => { if (!playing) Player.load(url, 0); }, 3000);
  };
};

// The first play, for the main thread's stalls: nelmProbeFinish(nelmBenchFirstPlay(url, seconds)).
// The application starts without an address; once its page has settled, the probe opens a stall
// window, makes the page's first call to the player (which creates the module) and loads `url`;
// at the first position past 0 it reports {"kind":"firstPlay","stallMs":N}, then measures
// `seconds` of steady playback and reports {"kind":"steady","stallMs":N}.
window.nelmBenchFirstPlay = function (url, seconds) {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  return function () {
    const { Player, StallProbe } = NativeModules;
    setTimeout(() => StallProbe.open().then(() => {
      let playing = false;
      const subscription = new NativeEventEmitter(Player).addListener("onProgress", (body) => {
        if (playing || !(body.position > 0)) return;
        playing = true;
        StallProbe.close().then((ms) => {
          report({ kind: "firstPlay", stallMs: ms });
          StallProbe.open();  // steady playback, its position events still reaching the page
          setTimeout(() => StallProbe.close().then((steady) => {
            subscription.remove();
            report({ kind: "steady", stallMs: steady });
          }), seconds * 1000);
        });
      });
      Player.load(url, 0);
    }), 2000);
  };
};
