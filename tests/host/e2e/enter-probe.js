// Puts a search text into the Search field and focuses it, then reports every Enter the page
// receives from the user ("enterDown" with its number and whether it repeats a held key) and what
// the status line says ("status"). Reports "enterReady" once the field has the focus.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  let downs = 0;
  window.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.isTrusted) report({ kind: "enterDown", n: ++downs, repeat: event.repeat });
  }, true);
  // The field exists once the application has started.
  (function prepare() {
    const field = document.getElementById("searchField");
    if (!field) return setTimeout(prepare, 50);
    field.value = "heldsong";
    field.focus();
    setTimeout(() => report({ kind: "enterReady", focused: document.activeElement === field }), 0);
  })();
})();
