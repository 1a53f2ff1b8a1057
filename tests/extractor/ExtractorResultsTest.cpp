// What the module makes of the extractor's JSON: ResolvedStream, TrackList and KindItem.

#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

using Journal = std::vector<std::string>;
// Journals expected after one call. A run that reports its outcome journals "outcome true" before
// "resolved". The search-kind calls journal only "resolved".
const Journal kReportedSuccess{"outcome true", "resolved"};
const Journal kResolvedSilently{"resolved"};

// One table row. `name` goes into SCOPED_TRACE so a failing row names itself, and `expected` is
// parsed as JSON before it is compared.
struct Case {
  std::string name;
  std::string output;  // what the fake prints
  std::string expected;  // the resolved value as JSON
};

class ExtractorResultsTest : public ExtractorFixture {
 protected:
  // Puts the row's output on the fake's stdout, settles whatever call `start` begins, and compares
  // both the resolved value and the journal. The journal comparison is exact, so it holds only
  // when the journal holds just this call's entries.
  void check(const Case& c, const std::function<PendingCall()>& start, const Journal& journal) {
    SCOPED_TRACE(c.name);
    fake_.printOnStdout(c.output);
    expectResolution(settle(start), Value::parse(c.expected));
    EXPECT_EQ(journal_->entries(), journal);
  }
};

// Each field is kept only when it has the right JSON type. A duration given as the string "212" or
// as true becomes null. The maximum unsigned 64-bit integer comes back as the double
// 1.8446744073709552e19. A title of 5 becomes null. The author is taken from `uploader` whenever
// that is text, even "", and from `channel` only when `uploader` is absent or not text. Extra keys
// such as `extra` are dropped.
TEST_F(ExtractorResultsTest, ExtractTakesEachFieldOnlyWithItsJsonType) {
  const Case cases[] = {
      {"url only", R"({"url":"u"})", R"({"url":"u","title":null,"duration":null,"author":""})"},
      {"every field", R"({"url":"u","title":"T","duration":212,"uploader":"U","channel":"C","extra":[1]})",
       R"({"url":"u","title":"T","duration":212,"author":"U"})"},
      {"fractional duration", R"({"url":"u","duration":12.5})",
       R"({"url":"u","title":null,"duration":12.5,"author":""})"},
      {"duration as digits", R"({"url":"u","duration":"212"})",
       R"({"url":"u","title":null,"duration":null,"author":""})"},
      {"duration as boolean", R"({"url":"u","duration":true})",
       R"({"url":"u","title":null,"duration":null,"author":""})"},
      {"large whole duration", R"({"url":"u","duration":18446744073709551615})",
       R"({"url":"u","title":null,"duration":1.8446744073709552e19,"author":""})"},
      {"title not text", R"({"url":"u","title":5})", R"({"url":"u","title":null,"duration":null,"author":""})"},
      {"empty uploader stops", R"({"url":"u","uploader":"","channel":"C"})",
       R"({"url":"u","title":null,"duration":null,"author":""})"},
      {"channel when no uploader", R"({"url":"u","channel":"C"})",
       R"({"url":"u","title":null,"duration":null,"author":"C"})"},
      {"channel when uploader not text", R"({"url":"u","uploader":null,"channel":"C"})",
       R"({"url":"u","title":null,"duration":null,"author":"C"})"},
      {"unicode and escapes", R"({"url":"u","title":"Ünï \"q\" \u2028 \ud83c\udfb5"})",
       R"({"url":"u","title":"Ünï \"q\" \u2028 \ud83c\udfb5","duration":null,"author":""})"},
  };
  // The fake's stdout is replaced for each row, and every row runs a fresh extract of "id".
  for (const auto& c : cases) check(c, [&] { return startExtract("id"); }, kReportedSuccess);
}

// Entries lacking a text id are dropped, so {"id":5} goes too. A bare entry falls back to its id
// for the title, to the watch page for the url and to 0 for the duration. Its author chain runs:
// entry uploader, entry channel, root uploader, root channel. The root becomes the single item
// only when `entries` is not a list or holds a non-object such as null. An empty list yields no
// items, and a root without an id yields none either.
TEST_F(ExtractorResultsTest, ResolveListMakesItemsFromEntriesOrFromTheRoot) {
  const std::string watch = "https://www.youtube.com/watch?v=";
  const Case cases[] = {
      {"entries without id are left out",
       R"({"title":"L","entries":[{"id":"a","title":"A","url":"ua","duration":3,"uploader":"UA"},{"title":"no id"},{"id":5},{"id":"c","title":"C","url":"uc","duration":4.5,"channel":"CC"}]})",
       R"({"title":"L","items":[{"id":"a","title":"A","url":"ua","duration":3,"author":"UA"},{"id":"c","title":"C","url":"uc","duration":4.5,"author":"CC"}]})"},
      {"bare entry falls back to id, watch page, 0 and the root's uploader",
       R"({"uploader":"RU","channel":"RC","entries":[{"id":"a"}]})",
       R"({"title":"","items":[{"id":"a","title":"a","url":")" + watch + R"(a","duration":0,"author":"RU"}]})"},
      {"root channel after root uploader", R"({"uploader":7,"channel":"RC","entries":[{"id":"a"}]})",
       R"({"title":"","items":[{"id":"a","title":"a","url":")" + watch + R"(a","duration":0,"author":"RC"}]})"},
      {"no author anywhere", R"({"entries":[{"id":"a","duration":"12"}]})",
       R"({"title":"","items":[{"id":"a","title":"a","url":")" + watch + R"(a","duration":0,"author":""}]})"},
      {"entry's empty uploader stops the chain", R"({"uploader":"RU","entries":[{"id":"a","uploader":"","channel":"C"}]})",
       R"({"title":"","items":[{"id":"a","title":"a","url":")" + watch + R"(a","duration":0,"author":""}]})"},
      {"entry's channel before the root's uploader", R"({"uploader":"RU","entries":[{"id":"a","channel":"C"}]})",
       R"({"title":"","items":[{"id":"a","title":"a","url":")" + watch + R"(a","duration":0,"author":"C"}]})"},
      {"single video root", R"({"id":"v","title":"V","duration":60,"uploader":"U","webpage_url":"w"})",
       R"({"title":"V","items":[{"id":"v","title":"V","url":")" + watch + R"(v","duration":60,"author":"U"}]})"},
      {"root without id", R"({"title":"T","uploader":"U"})", R"({"title":"T","items":[]})"},
      {"empty entries never fall back to the root", R"({"id":"v","entries":[]})", R"({"title":"","items":[]})"},
      {"entries with a null make the root the item", R"({"id":"v","entries":[{"id":"a"},null]})",
       R"({"title":"","items":[{"id":"v","title":"v","url":")" + watch + R"(v","duration":0,"author":""}]})"},
      {"entries not a list", R"({"id":"v","entries":{"id":"a"}})",
       R"({"title":"","items":[{"id":"v","title":"v","url":")" + watch + R"(v","duration":0,"author":""}]})"},
      {"title not text", R"({"title":["L"],"entries":[]})", R"({"title":"","items":[]})"},
      {"empty texts count", R"({"title":"","entries":[{"id":"","title":"","url":""}]})",
       R"({"title":"","items":[{"id":"","title":"","url":"","duration":0,"author":""}]})"},
  };
  // Limit 0 is passed for every row, and each row is expected to journal an outcome report.
  for (const auto& c : cases) check(c, [&] { return startResolveList("https://www.youtube.com/playlist?list=PL", 0); }, kReportedSuccess);
}

// A single mixed listing is filtered three ways. "channel" keeps the /channel/, /@, /user/ and /c/
// addresses. "playlist" keeps the playlist?list= one. "Channel", which differs only in case,
// matches neither and keeps all six entries in the counted shape.
TEST_F(ExtractorResultsTest, SearchKindKeepsEntriesOfTheWantedShape) {
  const std::string mixed =
      R"({"entries":[
        {"id":"c1","title":"One","url":"https://www.youtube.com/channel/UC1","channel_follower_count":1200,"channel_is_verified":true,"playlist_count":9},
        {"id":"c2","url":"https://www.youtube.com/@two","channel_follower_count":"12","channel_is_verified":1},
        {"id":"c3","url":"https://www.youtube.com/user/three"},
        {"id":"c4","url":"https://www.youtube.com/c/four"},
        {"id":"p1","title":"List","url":"https://www.youtube.com/playlist?list=PL1","playlist_count":7},
        {"id":"v1","url":"https://www.youtube.com/watch?v=v1","playlist_count":"7"}]})";
  // Expected channel item. `subs` comes only from a numeric channel_follower_count, so "12" gives
  // 0. `verified` comes only from a boolean true, so 1 gives false.
  auto channel = [](const std::string& id, const std::string& title, const std::string& path, double subs,
                    bool verified) {
    return Value{{"kind", "channel"}, {"id", id}, {"title", title}, {"url", "https://www.youtube.com" + path},
                 {"thumb", ""}, {"subs", subs}, {"verified", verified}};
  };
  // Expected item for any other kind. `count` comes only from a numeric playlist_count, so the
  // string "7" on v1 gives 0.
  auto counted = [](const std::string& kind, const std::string& id, const std::string& title, const std::string& path,
                    double count) {
    return Value{{"kind", kind}, {"id", id}, {"title", title}, {"url", "https://www.youtube.com" + path},
                 {"thumb", ""}, {"count", count}};
  };
  struct KindCase {
    std::string kind;
    Value items;
  } kindCases[] = {
      {"channel", {channel("c1", "One", "/channel/UC1", 1200, true), channel("c2", "", "/@two", 0, false),
                   channel("c3", "", "/user/three", 0, false), channel("c4", "", "/c/four", 0, false)}},
      {"playlist", {counted("playlist", "p1", "List", "/playlist?list=PL1", 7)}},
      {"Channel", {counted("Channel", "c1", "One", "/channel/UC1", 9), counted("Channel", "c2", "", "/@two", 0),
                   counted("Channel", "c3", "", "/user/three", 0), counted("Channel", "c4", "", "/c/four", 0),
                   counted("Channel", "p1", "List", "/playlist?list=PL1", 7),
                   counted("Channel", "v1", "", "/watch?v=v1", 0)}},
  };
  // Set once: every run reads the same stdout file, so all three kinds see the same listing.
  fake_.printOnStdout(mixed);
  for (const auto& c : kindCases) {
    SCOPED_TRACE(c.kind);
    expectResolution(settle([&] { return startSearchKind("q", c.kind, 10); }), Value{{"items", c.items}});
    // A search by kind journals no outcome report, only the resolution.
    EXPECT_EQ(journal_->entries(), kResolvedSilently);
  }
}

// `id` falls back to the url, and a url that is not text becomes "". The thumbnail is read from
// the last element of `thumbnails` only. A "//" address gets "https:" in front. An empty list, a
// last element without `url`, or a non-object last element gives "". The `thumbnail` field is
// never used.
TEST_F(ExtractorResultsTest, SearchKindFillsIdAndThumbnailByTheirRules) {
  // Wraps the given fields in a listing with a single entry.
  auto one = [](const std::string& fields) { return R"({"entries":[{)" + fields + "}]}"; };
  auto video = [](const std::string& id, const std::string& url, const std::string& thumb) {
    return Value{{"items", {{{"kind", "video"}, {"id", id}, {"title", ""}, {"url", url}, {"thumb", thumb}, {"count", 0}}}}}
        .dump();
  };
  const Case cases[] = {
      {"id from the address", one(R"("url":"https://x/@a")"), video("https://x/@a", "https://x/@a", "")},
      {"no id and no address", one(R"("title":null)"), video("", "", "")},
      {"address not text", one(R"("id":"i","url":5)"), video("i", "", "")},
      {"protocol-relative thumbnail", one(R"("id":"i","thumbnails":[{"url":"https://a"},{"url":"//i.ytimg.com/b"}])"),
       video("i", "", "https://i.ytimg.com/b")},
      {"secure thumbnail unchanged", one(R"("id":"i","thumbnails":[{"url":"https://i.ytimg.com/c"}])"),
       video("i", "", "https://i.ytimg.com/c")},
      {"empty thumbnail list", one(R"("id":"i","thumbnails":[],"thumbnail":"https://t")"), video("i", "", "")},
      {"last thumbnail without address", one(R"("id":"i","thumbnails":[{"url":"https://a"},{"height":1}])"),
       video("i", "", "")},
      {"thumbnail list with a non-object", one(R"("id":"i","thumbnails":[{"url":"https://a"},"https://b"])"),
       video("i", "", "")},
  };
  // "video" matches neither the channel nor the playlist rules, so the expected items take the
  // counted shape with count 0.
  for (const auto& c : cases) check(c, [&] { return startSearchKind("q", "video", 10); }, kResolvedSilently);
}

}  // namespace
}  // namespace nelm::test
