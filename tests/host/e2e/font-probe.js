// Measures text in the page once the bundled "DejaVuSansMono" face has been asked for: how many
// faces loaded, and the width of a narrow and a wide string in that family (falling back to a
// serif face) and in the serif face alone.
(function () {
  "use strict";
  const report = (entry) => NativeModules.TestProbe.report(JSON.stringify(entry));
  const size = 40;
  function width(family, text) {
    const span = document.createElement("span");
    span.style.cssText = "position:absolute;visibility:hidden;white-space:pre;font-size:" + size + "px;font-family:" + family;
    span.textContent = text;
    document.body.appendChild(span);
    const measured = span.getBoundingClientRect().width;
    span.remove();
    return measured;
  }
  const measure = (faces) => {
    const bundled = '"DejaVuSansMono", serif';
    report({
      kind: "fonts",
      size,
      loaded: faces.length,
      available: document.fonts.check(size + 'px "DejaVuSansMono"'),
      bundledNarrow: width(bundled, "iiiiiiiiii"),
      bundledWide: width(bundled, "WWWWWWWWWW"),
      serifNarrow: width("serif", "iiiiiiiiii"),
      serifWide: width("serif", "WWWWWWWWWW"),
    });
  };
  document.fonts.load(size + 'px "DejaVuSansMono"').then(measure, () => measure([]));
})();
