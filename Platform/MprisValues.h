#pragma once
// Pure conversions from the now-playing values to MPRIS 2 property values (GVariant). No bus,
// no state: callable on any thread. Every function takes whatever numbers and texts the script
// side sent and never fails.
//
// Numbers MPRIS cannot carry are published in the safest form the MPRIS 2 interface allows:
// - a duration that is negative, not a number or infinite leaves "mpris:length" out of the
//   metadata (MPRIS: length unknown); 0 stays 0;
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
// A valid "mpris:trackid" object path, the same for the same title, artist and duration.
std::string trackId(const NowPlayingInfo& info);
// The Metadata property (a{sv}, floating reference): mpris:trackid, xesam:title, xesam:artist
// (a one-element list) unless the artist is empty, and mpris:length when the duration allows one.
GVariant* metadata(const NowPlayingInfo& info);
// The Metadata property before any track: an empty a{sv} (floating reference).
GVariant* emptyMetadata();
// "Playing" or "Paused".
const char* playbackStatus(PlaybackState state);

}  // namespace nelm::mpris
