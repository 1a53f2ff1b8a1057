/*
 * Turns now-playing numbers and texts into the GVariant values MPRIS publishes. Lengths and
 * positions screen their seconds in different ways, then share one rounding conversion to
 * microseconds. metadata assembles an a{sv} from the track id, the repaired title and artist, and
 * a length only when lengthMicroseconds gives one.
 */
#include "Platform/MprisValues.h"

#include <cmath>
#include <limits>
#include <memory>

namespace nelm::mpris {

namespace {

constexpr double kMicrosecondsPerSecond = 1e6;
// The largest double that converts to int64 without overflow is below 2^63.
constexpr double kLimit = 9223372036854774784.0;

// Rounds to the nearest microsecond (1.5 s gives 1500000) and pins anything at or past kLimit to
// the int64 maximum. Callers have already filtered out negatives and non-finite values.
std::int64_t toMicroseconds(double seconds) {
  double micro = std::round(seconds * kMicrosecondsPerSecond);
  if (micro >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(micro);
}

}  // namespace

std::optional<std::int64_t> lengthMicroseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  const std::int64_t micro = toMicroseconds(seconds);
  // A positive duration under half a microsecond, such as 0.0000004 s, rounds to 0 and is dropped
  // here, so no length of 0 is ever published.
  if (micro <= 0) return std::nullopt;
  return micro;
}

std::int64_t positionMicroseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return toMicroseconds(seconds);
}

std::string validUtf8(const std::string& text) {
  // Valid text is returned as it is; only broken text goes through g_utf8_make_valid.
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return text;
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  return valid.get();
}

std::string trackId(std::uint64_t number) {
  // The /org/mpris namespace is reserved; object path elements allow [A-Za-z0-9_].
  return "/nelm/track/t" + std::to_string(number);
}

GVariant* metadata(const NowPlayingInfo& info, const std::string& trackId) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId.c_str()));
  g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(validUtf8(info.title).c_str()));
  if (!info.artist.empty()) {
    std::string artist = validUtf8(info.artist);
    // The artist is held in a local so its c_str stays alive while g_variant_new_strv copies it.
    const gchar* artists[] = {artist.c_str()};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (auto length = lengthMicroseconds(info.duration)) {
    g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(*length));
  }
  // The result is floating; MprisPlayer sinks it before keeping or comparing it.
  return g_variant_builder_end(&builder);
}

GVariant* emptyMetadata() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  return g_variant_builder_end(&builder);
}

const char* playbackStatus(PlaybackState state) {
  // Every state other than playing maps to "Paused", so "Stopped" never comes from here.
  return state == PlaybackState::playing ? "Playing" : "Paused";
}

}  // namespace nelm::mpris
