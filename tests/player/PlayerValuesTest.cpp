// The audio module's value rules, without an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Native/Player/Engine.h"
#include "Native/Player/PlayerValues.h"

namespace nelm::player {
namespace {

// Non-finite inputs check how each rule treats values outside its range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Speeds stay within 0.25 to 4: 0.1 gives 0.25, 10 gives 4, NaN and +inf give 4, -inf gives 0.25.
TEST(PlayerValues, SpeedIsClampedWithMinMaxSemantics) {
  struct Case { double in; double expected; };
  const Case cases[] = {
      {0.1, 0.25}, {0.25, 0.25}, {1.5, 1.5}, {4, 4}, {10, 4}, {kNaN, 4}, {kInf, 4}, {-kInf, 0.25}, {-3, 0.25},
  };
  for (const auto& c : cases) EXPECT_EQ(clampSpeed(c.in), c.expected) << "speed " << c.in;
}

// 0 to 1 becomes 0 to 100 percent, so 0.25 gives 25; 1.5 and -0.2 clamp to 100 and 0; NaN gives
// 100.
TEST(PlayerValues, VolumeMapsZeroToOneOntoPercent) {
  struct Case { double in; double expected; };
  const Case cases[] = {
      {0.5, 50}, {0, 0}, {1, 100}, {1.5, 100}, {-0.2, 0}, {kNaN, 100}, {kInf, 100}, {-kInf, 0}, {0.25, 25},
  };
  for (const auto& c : cases) EXPECT_EQ(volumePercent(c.in), c.expected) << "volume " << c.in;
}

// Zero, negative, NaN and -0.0 starts all become "0"; positive starts use numberText's form, so 30
// gives "30.0" and +inf gives "inf".
TEST(PlayerValues, StartTextIsZeroUnlessPositive) {
  struct Case { double in; const char* expected; };
  const Case cases[] = {
      {0, "0"}, {-5, "0"}, {kNaN, "0"}, {-kInf, "0"}, {-0.0, "0"}, {12.5, "12.5"}, {30, "30.0"}, {kInf, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(startText(c.in), c.expected) << "start " << c.in;
}

// Whole numbers keep ".0"; the exponent form starts below 0.0001 and above 2^53, with at least two
// exponent digits, so 0.00001 gives "1e-05".
TEST(PlayerValues, NumberTextIsTheShortestRoundTripDecimal) {
  struct Case { double in; const char* expected; };
  const Case cases[] = {
      {12.5, "12.5"},
      {30, "30.0"},
      {0.1, "0.1"},
      {-7.25, "-7.25"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.5e-7, "1.5e-07"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53: still decimal
      {18014398509481984.0, "1.8014398509481984e+16"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.in), c.expected) << "number " << c.in;
  // Parsing the text back must give the same double bit for bit.
  for (double value : {0.1, 1.0 / 3, 2.0 / 3 * 1e-9, 98765.4321e10, 1e22}) {
    EXPECT_EQ(std::strtod(numberText(value).c_str(), nullptr), value) << numberText(value);
  }
}

// The leading number is read and any trailing text is ignored, so "-15 dB" gives -15, while text
// without a number gives 0; the level is linear from -60 dB (0) to 0 dB (1): -30 gives 0.5, -15
// gives 0.75, and anything outside clamps.
TEST(PlayerValues, MeterTextBecomesDecibelsAndLevel) {
  struct Case { const char* text; double db; double level; };
  const Case cases[] = {
      {"-30", -30, 0.5},   {"-30.000000", -30, 0.5}, {"-75", -75, 0},  {"-60", -60, 0}, {"0", 0, 1},
      {"3", 3, 1},         {"no number", 0, 1},      {"", 0, 1},       {"-15 dB", -15, 0.75},
  };
  for (const auto& c : cases) {
    double db = parseDecibels(c.text);
    EXPECT_EQ(db, c.db) << "'" << c.text << "'";
    EXPECT_DOUBLE_EQ(levelForDecibels(db), c.level) << "'" << c.text << "'";
  }
  // Silence: the meter writes minus infinity.
  double silence = parseDecibels("-inf");
  EXPECT_TRUE(std::isinf(silence) && silence < 0);
  EXPECT_EQ(levelForDecibels(silence), 0);
  // Every non-finite reading gives level 0, even +inf, though +3 dB gives 1.
  EXPECT_EQ(levelForDecibels(kNaN), 0);
  EXPECT_EQ(levelForDecibels(kInf), 0);
}

// A node map as the engine hands it over for the meter's metadata.
struct NodeMap {
  std::vector<char*> keys;
  std::vector<mpv_node> values;
  mpv_node_list list{};
  mpv_node node{};

  void add(const char* key, mpv_node value) {
    // mpv's node list holds non-const keys.
    keys.push_back(const_cast<char*>(key));
    values.push_back(value);
  }
  mpv_event_property change(mpv_format format = MPV_FORMAT_NODE) {
    list.num = static_cast<int>(keys.size());
    list.keys = keys.data();
    list.values = values.data();
    node.format = MPV_FORMAT_NODE_MAP;
    node.u.list = &list;
    return mpv_event_property{kMeterProperty, format, &node};
  }
};

mpv_node textNode(const char* text) {
  mpv_node node{};
  node.format = MPV_FORMAT_STRING;
  node.u.string = const_cast<char*>(text);
  return node;
}

TEST(PlayerValues, MeterTextIsTakenFromTheMetadataMap) {
  NodeMap withEntry;
  withEntry.add("lavfi.astats.Overall.Peak_level", textNode("-3.0"));
  withEntry.add(kMeterEntry, textNode("-21.5"));
  // Only the kMeterEntry value is taken, whatever other keys the map holds.
  EXPECT_EQ(meterText(withEntry.change()), std::optional<std::string>("-21.5"));
  // The same map announced in another format is not read.
  EXPECT_EQ(meterText(withEntry.change(MPV_FORMAT_STRING)), std::nullopt);

  NodeMap withoutEntry;
  withoutEntry.add("lavfi.astats.Overall.Peak_level", textNode("-3.0"));
  EXPECT_EQ(meterText(withoutEntry.change()), std::nullopt);

  NodeMap numberEntry;
  mpv_node number{};
  number.format = MPV_FORMAT_DOUBLE;
  number.u.double_ = -20;
  numberEntry.add(kMeterEntry, number);
  // A number under the meter key is not read as text.
  EXPECT_EQ(meterText(numberEntry.change()), std::nullopt);

  // An unavailable property comes with MPV_FORMAT_NONE and no data.
  mpv_event_property unavailable{kMeterProperty, MPV_FORMAT_NONE, nullptr};
  EXPECT_EQ(meterText(unavailable), std::nullopt);
}

}  // namespace
}  // namespace nelm::player
