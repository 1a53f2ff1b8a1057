/*
 * Checks, without any bus, the pure conversions the MPRIS player builds its D-Bus values from.
 * Lengths and positions turn seconds from the script side into int64 microseconds. Each table
 * pairs an input (zero, negatives, infinities, NaN, huge values) with its exact result. Track ids
 * are checked as object paths that are distinct per number and stable for the same number. The
 * rate range is tied to the engine's clampSpeed, and metadata is checked entry by entry for its
 * key, type and value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "Native/Player/PlayerValues.h"
#include "Platform/MprisValues.h"

namespace nelm {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A length is optional. 0.0000004 s is 0.4 µs, which rounds to 0 and is dropped, while 0.0000006 s
// gives 1, so the value is rounded rather than truncated. 9.3e12 s would be 9.3e18 µs, past the
// int64 maximum of about 9.22e18, so it saturates at kMax.
TEST(MprisValues, DurationsBecomeLengthsOrNothing) {
  struct Case {
    double seconds;
    std::optional<std::int64_t> expected;
  } cases[] = {
      // Not known yet (the script side sends 0), or too short to count: left out, never 0.
      {0, {}},     {0.0000004, {}}, {-0.0, {}},  {-0.5, {}}, {-kInf, {}},  {kInf, {}}, {kNaN, {}},
      {125.5, 125500000}, {0.0000006, 1}, {3600 * 24 * 365.0, 31536000000000}, {1e300, kMax}, {9.3e12, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mpris::lengthMicroseconds(c.seconds), c.expected) << c.seconds;
  }
}

// Unlike a length, a position always has a value. Negatives, NaN and both infinities become 0,
// while a finite 1e300 saturates at kMax. 9e12 s gives 9e18 µs, which still fits in int64.
TEST(MprisValues, PositionsAreAlwaysValid) {
  struct Case {
    double seconds;
    std::int64_t expected;
  } cases[] = {
      {0, 0}, {42.25, 42250000}, {-3, 0}, {-kInf, 0}, {kInf, 0}, {kNaN, 0}, {1e300, kMax}, {9e12, 9000000000000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mpris::positionMicroseconds(c.seconds), c.expected) << c.seconds;
  }
}

// The uint64 maximum is included, so the id for the largest number must still be a valid object
// path. The set catches any two numbers that share an id.
TEST(MprisValues, TrackIdsAreValidObjectPathsOutsideTheReservedNamespaceOnePerTrack) {
  std::set<std::string> seen;
  for (std::uint64_t number : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{10},
                               std::numeric_limits<std::uint64_t>::max()}) {
    std::string id = mpris::trackId(number);
    EXPECT_TRUE(g_variant_is_object_path(id.c_str())) << id;
    // rfind at position 0 is a prefix test: the id must not start with /org/mpris.
    EXPECT_NE(id.rfind("/org/mpris", 0), 0u) << id;
    EXPECT_NE(id, "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_TRUE(seen.insert(id).second) << "two tracks share " << id;
  }
  EXPECT_EQ(mpris::trackId(7), mpris::trackId(7));
}

// The engine's speed range, which Rate keeps within.
TEST(MprisValues, RateRangeIsTheEnginesSpeedRange) {
  // Infinite speeds make clampSpeed return its bounds, so both MPRIS rate limits must equal the
  // engine's own.
  EXPECT_EQ(mpris::kMinimumRate, player::clampSpeed(-kInf));
  EXPECT_EQ(mpris::kMaximumRate, player::clampSpeed(kInf));
}

TEST(MprisValues, MetadataCarriesItsEntriesWithTheirTypesAndNoEmptyArtist) {
  struct Case {
    NowPlayingInfo info;
    const char* title;
    std::optional<std::int64_t> length;
    const char* artist;  // null: no artist entry at all
  } cases[] = {
      {{"Song", "Band", 61.5, 3}, "Song", 61500000, "Band"},
      {{"", "", 0, 0}, "", {}, nullptr},
      {{"Live", "Band", kInf, 5}, "Live", {}, "Band"},
      {{"Solo", "", 12, 5}, "Solo", 12000000, nullptr},
      {{"Odd", "\xff", 12, 5}, "Odd", 12000000, "\xef\xbf\xbd"},
      {{std::string("bad \xc3( text\0end", 15), "Band", -1, 0}, "bad \xef\xbf\xbd( text\xef\xbf\xbd" "end", {}, "Band"},
  };
  // The last case builds its title with an explicit length of 15, so the embedded NUL byte reaches
  // metadata. The expected strings show what each invalid byte sequence becomes.
  for (const auto& c : cases) {
    // g_variant_ref_sink takes ownership even of a floating result, and the unref at the end of
    // the loop balances it.
    GVariant* metadata = g_variant_ref_sink(mpris::metadata(c.info, "/nelm/track/t3"));
    EXPECT_TRUE(g_variant_is_of_type(metadata, G_VARIANT_TYPE("a{sv}")));
    GVariantDict dict;
    g_variant_dict_init(&dict, metadata);
    const char* title = nullptr;
    // "&s" borrows the string from the dictionary, so title stays valid until
    // g_variant_dict_clear.
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:title", "&s", &title));
    EXPECT_STREQ(title, c.title);
    // This returns a new reference, released after the checks, or null when the key is missing or
    // has another type.
    GVariant* artists = g_variant_dict_lookup_value(&dict, "xesam:artist", G_VARIANT_TYPE("as"));
    if (c.artist) {
      ASSERT_NE(artists, nullptr) << c.title;
      ASSERT_EQ(g_variant_n_children(artists), 1u);
      const char* artist = nullptr;
      g_variant_get_child(artists, 0, "&s", &artist);
      EXPECT_STREQ(artist, c.artist);
      g_variant_unref(artists);
    } else {
      EXPECT_EQ(artists, nullptr) << "an empty artist is left out, not sent as [\"\"]: " << c.title;
      EXPECT_FALSE(g_variant_dict_contains(&dict, "xesam:artist")) << c.title;
    }
    const char* id = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:trackid", "&o", &id));
    EXPECT_STREQ(id, "/nelm/track/t3");
    gint64 length = -1;
    // The length uses type x (int64). For the cases with a length of 0, infinity or -1, the key
    // must be absent.
    bool hasLength = g_variant_dict_lookup(&dict, "mpris:length", "x", &length);
    EXPECT_EQ(hasLength, c.length.has_value()) << c.title;
    if (c.length) {
      EXPECT_EQ(length, *c.length);
    }
    g_variant_dict_clear(&dict);
    g_variant_unref(metadata);
  }
}

}  // namespace
}  // namespace nelm
