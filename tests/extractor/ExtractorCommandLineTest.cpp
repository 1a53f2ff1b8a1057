// The exact argument lists the module gives the extractor, read back from the fake's records.

#include <cmath>
#include <limits>

#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

// Non-finite limits drive the clamping rows below: resolveList drops the range for NaN, search
// turns NaN into ytsearch1, and searchKind turns NaN into "1:1".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Argv = std::vector<std::string>;

// Every run ignores the user's own yt-dlp configuration.
Argv extractArgv(const std::string& address) {
  // The extract command has no "--" marker, and the address is always the last argument.
  return {"--ignore-config", "-j", "-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-warnings", address};
}

// The range pair comes only when one is given, and the address always follows "--", so "-x" or
// "--exec=touch pwned" stays the last argument after the marker.
Argv listArgv(const std::string& url, const std::string& range = "") {
  Argv argv{"--ignore-config", "--flat-playlist", "-J", "--no-warnings"};
  if (!range.empty()) argv.insert(argv.end(), {"-I", range});
  argv.insert(argv.end(), {"--", url});
  return argv;
}

// Unlike listArgv, the range is always present and sits before --no-warnings, and the address has
// no "--" before it.
Argv kindArgv(const std::string& range, const std::string& address) {
  return {"--ignore-config", "--flat-playlist", "-J", "-I", range, "--no-warnings", address};
}

class ExtractorCommandLineTest : public ExtractorFixture {
 protected:
  // Each fake run prints "{}" and exits, so every call settles quickly and only its recorded argv
  // matters.
  void SetUp() override { fake_.printOnStdout("{}"); }
};

TEST_F(ExtractorCommandLineTest, ExtractBuildsTheWatchPageUnlessGivenAnAddress) {
  struct Case {
    std::string videoId;
    std::string address;
  } cases[] = {
      {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"", "https://www.youtube.com/watch?v="},
      {" a b ", "https://www.youtube.com/watch?v= a b "},  // neither trimmed nor encoded
      {"-j", "https://www.youtube.com/watch?v=-j"},
      {"https://youtu.be/x?t=1", "https://youtu.be/x?t=1"},
      {"httpish", "httpish"},
      {"HTTPS://www.youtube.com/watch?v=x", "https://www.youtube.com/watch?v=HTTPS://www.youtube.com/watch?v=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.videoId);
    // settle clears the earlier runs, so onlyRun sees just this case's child.
    settle([&] { return startExtract(c.videoId); });
    EXPECT_EQ(fake_.onlyRun(), extractArgv(c.address));
  }
}

// A limit of at least 1 becomes "1:N" with N its floor (3.7 gives "1:3"). Below 1, NaN, ±infinity
// and 1e300 give no range, while 9.2e18 still gives a range written out in full.
TEST_F(ExtractorCommandLineTest, ResolveListPassesARangeOnlyFromOneUpAndKeepsTheAddressAfterTheMarker) {
  const std::string playlist = "https://www.youtube.com/playlist?list=PL1";
  struct Case {
    std::string url;
    double limit;
    std::string range;  // empty: no range
  } cases[] = {
      {playlist, 3.7, "1:3"},
      {playlist, 1, "1:1"},
      {playlist, 0, ""},
      {playlist, 0.9, ""},
      {playlist, -4, ""},
      {playlist, kNaN, ""},
      {playlist, -kInfinity, ""},
      {playlist, kInfinity, ""},
      {playlist, 1e300, ""},
      {playlist, 9.2e18, "1:9200000000000000000"},
      {"-x", 2, "1:2"},
      {"--exec=touch pwned", 0, ""},
      {"  spaced  ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " limit " + std::to_string(c.limit));
    // With "{}" as output, resolveList resolves to an empty title and no items.
    expectResolution(settle([&] { return startResolveList(c.url, c.limit); }),
                     Value{{"title", ""}, {"items", Value::array()}});
    EXPECT_EQ(fake_.onlyRun(), listArgv(c.url, c.range));
  }
}

TEST_F(ExtractorCommandLineTest, SearchTrimsClampsAndHandsAYtsearchAddressToResolveList) {
  struct Case {
    std::string query;
    double limit;
    std::string address;
  } cases[] = {
      {"lofi", 0.5, "ytsearch1:lofi"},
      {"lofi", -5, "ytsearch1:lofi"},
      {"lofi", 20.9, "ytsearch20:lofi"},
      {"lofi", 100, "ytsearch50:lofi"},
      {"lofi", kNaN, "ytsearch1:lofi"},
      {"lofi", -kInfinity, "ytsearch1:lofi"},
      {"lofi", kInfinity, "ytsearch50:lofi"},
      {"lofi", -1e300, "ytsearch1:lofi"},
      {" \t lo-fi:  beats 2:00 \n", 5, "ytsearch5:lo-fi:  beats 2:00"},
      {"-v", 5, "ytsearch5:-v"},
      // No-break space, em space, ideographic space, line and paragraph separators, NEL, VT,
      // narrow no-break space, medium mathematical space, ogham space mark.
      {"\u00a0\u2003\u3000\u2028\u2029\xc2\x85\v x\u00a0y \u202f\u205f\u1680\r\n", 5, "ytsearch5:x\u00a0y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    settle([&] { return startSearch(c.query, c.limit); });
    EXPECT_EQ(fake_.onlyRun(), listArgv(c.address));
  }
}

// Only the exact kind "channel" picks the channel filter; "Channel", "" and "video" all get the
// other one. The floored limit is clamped to 1…30 (45 gives "1:30"). The trimmed query is
// percent-encoded: space, &, =, +, #, %, quotes, brackets and UTF-8 bytes are encoded, while
// /?:@!$'()*,;-._~ stay as they are.
TEST_F(ExtractorCommandLineTest, SearchKindEncodesTheQueryAndPicksTheFilterAndCount) {
  const std::string channels = "&sp=EgIQAg%3D%3D";
  const std::string others = "&sp=EgIQAw%3D%3D";
  const std::string results = "https://www.youtube.com/results?search_query=";
  struct Case {
    std::string query;
    std::string kind;
    double limit;
    std::string range;
    std::string address;
  } cases[] = {
      {"lofi", "channel", 0, "1:1", results + "lofi" + channels},
      {"lofi", "playlist", -2, "1:1", results + "lofi" + others},
      {"lofi", "playlist", 7.8, "1:7", results + "lofi" + others},
      {"lofi", "playlist", 45, "1:30", results + "lofi" + others},
      {"lofi", "playlist", kNaN, "1:1", results + "lofi" + others},
      {"lofi", "playlist", kInfinity, "1:30", results + "lofi" + others},
      {"lofi", "Channel", 3, "1:3", results + "lofi" + others},
      {"lofi", "", 3, "1:3", results + "lofi" + others},
      {"lofi", "video", 3, "1:3", results + "lofi" + others},
      {"  rock & roll = a+b #1 100% \n", "channel", 3, "1:3",
       results + "rock%20%26%20roll%20%3D%20a%2Bb%20%231%20100%25" + channels},
      {"AC/DC? yes: live@home!$'()*,;-._~", "playlist", 3, "1:3",
       results + "AC/DC?%20yes:%20live@home!$'()*,;-._~" + others},
      {"Motörhead 東京 \"q\"[x]", "playlist", 3, "1:3",
       results + "Mot%C3%B6rhead%20%E6%9D%B1%E4%BA%AC%20%22q%22%5Bx%5D" + others},
      {"\u3000\u2028 x \u00a0", "playlist", 3, "1:3", results + "x" + others},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.kind);
    expectResolution(settle([&] { return startSearchKind(c.query, c.kind, c.limit); }),
                     Value{{"items", Value::array()}});
    EXPECT_EQ(fake_.onlyRun(), kindArgv(c.range, c.address));
  }
}

// Blank text, whether empty or made only of Unicode spaces, must settle inside the call on the
// calling thread, start no child and report no outcome.
TEST_F(ExtractorCommandLineTest, BlankSearchTextAnswersAtOnceWithoutAChild) {
  const std::string blank = " \t\r\n\u00a0\u3000\u2028";
  for (const auto& start : std::vector<std::function<PendingCall()>>{
           [&] { return startSearch(blank, 10); }, [&] { return startSearch("", 10); },
           [&] { return startSearchKind(blank, "channel", 10); }}) {
    // settle is not used here, so runs and journal are cleared by hand for each starter.
    fake_.clearRuns();
    journal_->clear();
    PendingCall call = start();
    // The check comes before wait(), so a settlement that arrives later from another thread fails
    // it.
    ASSERT_TRUE(call.isSettled()) << "a blank search must be answered before the method returns";
    EXPECT_EQ(call.settledOn(), std::this_thread::get_id());
    Settlement settlement = call.wait();
    EXPECT_TRUE(settlement.resolved);
    EXPECT_EQ(settlement.value["items"], Value::array());
    EXPECT_TRUE(fake_.runs().empty());
    EXPECT_EQ(journal_->entries(), std::vector<std::string>{"resolved"});
  }
}

}  // namespace
}  // namespace nelm::test
