/*
 * Turns script-side numbers into engine values and texts, and meter readings into levels.
 * numberText gets the shortest round-trip digits and a decimal exponent from to_chars, then lays
 * them out either as a plain decimal or in exponent form.
 */
#include "Native/Player/PlayerValues.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace nelm::player {

double clampSpeed(double v) { return std::fmax(std::fmin(v, 4.0), 0.25); }

double volumePercent(double v) {
  if (!(v < 1)) return 100;  // not below 1, not-a-number included
  if (!(v >= 0)) v = 0;
  return v * 100;
}

namespace {

// The shortest round-trip digits of a finite, non-zero magnitude and its decimal exponent E,
// such that the value is 0.d1d2d3... × 10^E.
struct Decomposed {
  std::string digits;
  int exponent = 0;
};

Decomposed decompose(double magnitude) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));  // "d.ddde±XX"
  size_t e = text.find('e');
  Decomposed out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int scientificExponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  // from_chars for an int does not accept a leading plus sign, so the plus is dropped first.
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), scientificExponent);
  // Scientific text has one digit before the point, so E is one more than its exponent: 12.5 gives
  // "1.25e+01", digits "125" and E 2.
  out.exponent = scientificExponent + 1;
  return out;
}

std::string exponentialText(const Decomposed& d) {
  std::string text(1, d.digits[0]);
  if (d.digits.size() > 1) text += "." + d.digits.substr(1);
  int exponent = d.exponent - 1;
  text += exponent < 0 ? "e-" : "e+";
  std::string magnitude = std::to_string(std::abs(exponent));
  // The exponent is padded to two digits, so 1e-5 ends in "e-05".
  if (magnitude.size() < 2) magnitude.insert(0, "0");
  return text + magnitude;
}

std::string decimalText(const Decomposed& d) {
  const int count = static_cast<int>(d.digits.size());
  // When E is at most 0, zeros follow the point: 0.00125 has digits "125" and E -2, which gives
  // "0.00125".
  if (d.exponent <= 0) return "0." + std::string(static_cast<size_t>(-d.exponent), '0') + d.digits;
  if (d.exponent < count) {
    // When the point falls inside the digits, "125" with E 2 becomes "12.5".
    return d.digits.substr(0, static_cast<size_t>(d.exponent)) + "." + d.digits.substr(static_cast<size_t>(d.exponent));
  }
  // When the value is whole, zeros are padded before ".0": 30 is digits "3" with E 2, which gives
  // "30.0".
  return d.digits + std::string(static_cast<size_t>(d.exponent - count), '0') + ".0";
}

}  // namespace

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  // signbit is also true for -0.0, so negative zero keeps its sign.
  if (value == 0) return sign + "0.0";
  double magnitude = std::fabs(value);
  Decomposed d = decompose(magnitude);
  // Whole numbers up to 2^53 read as integers; beyond that and below 1e-4 the exponent form.
  bool exponential = d.exponent < -3 || magnitude > 0x1.0p53;
  return sign + (exponential ? exponentialText(d) : decimalText(d));
}

std::string startText(double startAt) { return startAt > 0 ? numberText(startAt) : "0"; }

double parseDecibels(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

double levelForDecibels(double db) {
  if (!std::isfinite(db)) return 0;
  // For example, -30 dB gives 30 / 60 = 0.5, and anything below -60 dB falls under 0 and is held
  // at 0.
  double level = std::fmin((db + 60) / 60, 1.0);
  return level < 0 ? 0 : level;
}

}  // namespace nelm::player
