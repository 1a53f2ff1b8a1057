#pragma once
// Pure conversions from the now-playing values to MPRIS 2 property values (GVariant). No bus,
// no state: callable on any thread. Every function takes whatever numbers and texts the script
// side sent and never fails.
//
// Numbers MPRIS cannot carry are published in the safest form the MPRIS 2 interface allows:
// - a duration that is not above 0 (the script side sends 0 while the length is not known),
//   not a number or infinite leaves "mpris:length" out of the metadata (MPRIS: length unknown),
//   and so does one shorter than a microsecond: a length is never published as 0;
// - a position that is negative or not finite is published as 0; a position past the end stays
//   as it is; seconds beyond the range of a 64-bit microsecond count are held at its limit.
// Texts that are not valid UTF-8 get U+FFFD in place of the broken bytes (GVariant refuses them).

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/NowPlayingInfo.h"

namespace nelm::mpris {

// Microseconds for a duration, or nothing when MPRIS should not show one.
std::optional<std::int64_t> lengthMicroseconds(double seconds);
// Microseconds for a position, always a valid MPRIS position.
std::int64_t positionMicroseconds(double seconds);
// `text` as valid UTF-8.
std::string validUtf8(const std::string& text);
// The playback rates the audio engine plays at (Player's speed range, Native/Player/PlayerValues.h).
inline constexpr double kMinimumRate = 0.25;
inline constexpr double kMaximumRate = 4.0;

// The "mpris:trackid" of the `number`th track: a valid object path outside the reserved
// /org/mpris namespace, another one for every number.
std::string trackId(std::uint64_t number);
// The Metadata property (a{sv}, floating reference): mpris:trackid `trackId`, xesam:title,
// xesam:artist (a one-element list) unless the artist is empty, and mpris:length when the
// duration allows one.
GVariant* metadata(const NowPlayingInfo& info, const std::string& trackId);
// The Metadata property before any track: an empty a{sv} (floating reference).
GVariant* emptyMetadata();
// "Playing" or "Paused".
const char* playbackStatus(PlaybackState state);

}  // namespace nelm::mpris
