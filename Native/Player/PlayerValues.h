#pragma once
// The pure value rules of the audio engine module: how the script side's numbers become engine
// values and texts, and how a meter reading becomes a level. No engine involved; every function
// runs on the caller's thread, does not block and keeps no state.

#include <string>
#include <string_view>

namespace nelm::player {

// Playback speed for the engine: `v` clamped to 0.25...4 with fmin/fmax semantics, so a
// not-a-number gives 4, plus infinity 4 and minus infinity 0.25.
double clampSpeed(double v);

// Engine volume 0...100 for a script-side volume 0...1: 100 when `v` is not below 1 (and for
// not-a-number), 0 for anything not at least 0, else `v` times 100.
double volumePercent(double v);

// The shortest decimal text that reads back as `value`, with ".0" on whole numbers ("12.5",
// "30.0"), exponent form below 1e-4 and above 2^53 ("1e-05", "1.8014398509481984e+16"), and
// "inf", "-inf", "nan" for the non-finite values.
std::string numberText(double value);

// The text for the engine's "start" option before a load: numberText(startAt) when startAt is
// greater than 0, else "0".
std::string startText(double startAt);

// The meter reading: the leading decimal number of `text` as strtod reads it (0 when the text
// starts with no number; "-inf" reads as minus infinity).
double parseDecibels(const std::string& text);

// The meter level 0...1 for `db`: 0 when not finite, else (db + 60) / 60 limited to 0...1.
double levelForDecibels(double db);

}  // namespace nelm::player
