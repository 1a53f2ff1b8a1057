// Volume, speed, the normaliser and the meter: remembered with Downloader.setJSON under "settings"
// and restored at start. The player gets them all at the first play (`applyToPlayer`, right before
// its first load), so the controls and the engine agree from the first sound; until then a change
// is only stored and shown, and from then on it goes to the player at once. Also the login item.
"use strict";

(function (ui) {
  const { h } = ui.dom;
  const speeds = [0.75, 1, 1.25, 1.5, 2];
  const settingsKey = "settings";

  function createSettings(store, modules, messages) {
    const { state } = store;
    const { Player, Downloader } = modules;

    const volume = h("input", { type: "range", id: "volume", min: 0, max: 1, step: 0.05, title: "Volume",
      oninput: () => setVolume(Number(volume.value)) });
    const speed = h("select", { id: "speed", title: "Speed", onchange: () => setSpeed(Number(speed.value)) },
      ...speeds.map((v) => h("option", { value: String(v) }, v + "\u00d7")));
    const normalize = h("input", { type: "checkbox", id: "normalize",
      onchange: () => setNormalize(normalize.checked) });
    const levels = h("input", { type: "checkbox", id: "levels", onchange: () => setLevels(levels.checked) });
    const login = h("input", { type: "checkbox", id: "loginItem", disabled: true,
      onchange: () => setLoginItem(login.checked) });

    const controls = h("div", { class: "settings" },
      h("label", {}, "Vol", volume), h("label", {}, "Speed", speed),
      h("label", {}, normalize, "Normalise"), h("label", {}, levels, "Meter"));
    const loginRow = h("label", { class: "login" }, login, "Start at login");

    store.on("settings", () => {
      if (Number(volume.value) !== state.volume) volume.value = String(state.volume);
      speed.value = String(state.speed);
      normalize.checked = state.normalize;
      levels.checked = state.levels;
      login.disabled = state.loginItem === null;
      login.checked = Boolean(state.loginItem);
    });

    function save() {
      if (!Downloader) return;
      const { volume: v, speed: s, normalize: n, levels: l } = state;
      Downloader.setJSON(settingsKey, JSON.stringify({ volume: v, speed: s, normalize: n, levels: l }));
    }

    function setVolume(value) {
      if (!Number.isFinite(value)) return;
      state.volume = Math.round(Math.min(1, Math.max(0, value)) * 100) / 100;
      if (state.playerStarted) Player.setVolume(state.volume);
      store.changed("settings");
      save();
    }
    function setSpeed(value) {
      if (!speeds.includes(value)) return;
      state.speed = value;
      if (state.playerStarted) Player.setSpeed(value);
      store.changed("settings");
      save();
    }
    function setNormalize(on) {
      state.normalize = on;
      if (state.playerStarted) Player.setNormalize(on);
      store.changed("settings");
      save();
    }
    function setLevels(on) {
      state.levels = on;
      if (state.playerStarted) Player.enableLevels(on);
      if (!on) { state.level = 0; store.changed("meter"); }
      store.changed("settings");
      save();
    }
    async function setLoginItem(on) {
      try {
        await Downloader.setLoginItem(on);
        state.loginItem = on;
      } catch (error) {
        messages.fail("Start at login", error);
      }
      store.changed("settings");
    }

    const readJSON = async (key, fallback) => {
      try {
        const text = await Downloader.getJSON(key);
        return text ? JSON.parse(text) : fallback;
      } catch (error) {
        return fallback;
      }
    };

    // Hands every choice to the player, in this order; the transport calls it once, right before
    // the player's first load.
    function applyToPlayer() {
      if (!Player) return;
      Player.setVolume(state.volume);
      Player.setSpeed(state.speed);
      Player.setNormalize(state.normalize);
      Player.enableLevels(state.levels);
    }

    // Reads the stored choices (the player is not touched); settles when they are in the state.
    async function restore() {
      if (Downloader) {
        const stored = await readJSON(settingsKey, {});
        if (stored && typeof stored === "object") {
          if (typeof stored.volume === "number" && Number.isFinite(stored.volume)) {
            state.volume = Math.min(1, Math.max(0, stored.volume));
          }
          if (speeds.includes(stored.speed)) state.speed = stored.speed;
          if (typeof stored.normalize === "boolean") state.normalize = stored.normalize;
          if (typeof stored.levels === "boolean") state.levels = stored.levels;
        }
        const likes = await readJSON("likes", []);
        if (Array.isArray(likes)) state.likes = new Set(likes.filter((id) => typeof id === "string"));
      }
      store.changed("settings");
      if (Downloader) {
        Downloader.isLoginItemEnabled()
          .then((enabled) => { state.loginItem = Boolean(enabled); store.changed("settings"); })
          .catch(() => {});
      }
    }

    return { controls, loginRow, restore, applyToPlayer, volumeBy: (delta) => setVolume(state.volume + delta) };
  }

  ui.createSettings = createSettings;
})(window.NelmUI);
