// Every failure row of the three methods, the outcome report that goes with it, and the calling
// thread's immediate answers.

#include <simdjson.h>

#include "Platform/Files.h"
#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

using Journal = std::vector<std::string>;

// How the fake misbehaves, and what the rejection of extract / resolveList then holds.
struct Failure {
  // Identifies the row in SCOPED_TRACE output.
  std::string name;
  // Sets up a fresh FakeExtractor so that it fails in this way.
  std::function<void(FakeExtractor&)> arrange;
  // expectFailures swaps "status" for the code it is given, so one table serves extract and
  // resolveList.
  std::string code;  // "status" stands for the method's own status failure code
  std::string message;
  // Set only when the rejection carries an error object. Its description must then equal the
  // message.
  std::optional<std::string> errorDomain;
};

// 300,000 bytes of "xé": its last 64 KiB begin inside an "é".
const std::string& longError() {
  static const std::string text = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "x\u00e9";
    return text;
  }();
  return text;
}

std::vector<Failure> runFailures() {
  // Exactly 64 KiB of stderr is still kept whole with no cut marker, so the cut starts only past
  // that size.
  const std::string fullTail(64 * 1024, 'e');
  return {
      {"status 1 with 64 KiB on stderr, kept whole",
       [fullTail](FakeExtractor& fake) {
         fake.printOnStderr(fullTail);
         fake.exitWith(1);
       },
       "status", fullTail, std::nullopt},
      {"status 1 with a long stderr, cut to its tail from a whole character on",
       [](FakeExtractor& fake) {
         fake.printOnStderr(longError());
         fake.exitWith(1);
       },
       "status", "[standard error cut to its last 64 KiB]\n" + longError().substr(longError().size() - 64 * 1024 + 1),
       std::nullopt},
      {"stderr without end", [](FakeExtractor& fake) { fake.floodStandardErrorWithoutEnd(); }, "spawn_failed",
       "yt-dlp printed more than 256 MiB", "POSIX"},
      {"launch failure", [](FakeExtractor& fake) { fake.makeUnlaunchable(); }, "spawn_failed",
       "No such file or directory", "POSIX"},
      {"status 1 with a line on stderr",
       [](FakeExtractor& fake) {
         fake.printOnStderr("ERROR: [youtube] x: Video unavailable\n");
         // stdout that looks valid is ignored once the status is nonzero. The message is stderr
         // alone.
         fake.printOnStdout(R"({"url":"ignored"})");
         fake.exitWith(1);
       },
       "status", "ERROR: [youtube] x: Video unavailable\n", std::nullopt},
      {"status 2 and silence", [](FakeExtractor& fake) { fake.exitWith(2); }, "status", "", std::nullopt},
      {"ended by a signal",
       [](FakeExtractor& fake) {
         // stdout is ignored here too. The message is stderr, then a newline, then the signal's
         // number and name.
         fake.printOnStdout(R"({"url":"u","id":"i"})");
         fake.printOnStderr("killed");
         fake.killItselfWith("KILL");
       },
       "status", "killed\nyt-dlp was ended by signal 9 (Killed)", std::nullopt},
      {"ended by a signal in silence", [](FakeExtractor& fake) { fake.killItselfWith("TERM"); }, "status",
       "yt-dlp was ended by signal 15 (Terminated)", std::nullopt},
      {"stderr not UTF-8",
       [](FakeExtractor& fake) {
         // stderr that is not UTF-8 is replaced by the generic "yt-dlp failed" rather than passed
         // on.
         fake.printOnStderr("bad \xff\xfe bytes");
         fake.exitWith(1);
       },
       "status", "yt-dlp failed", std::nullopt},
      {"empty output", [](FakeExtractor&) {}, "spawn_failed", simdjson::error_message(simdjson::EMPTY), "JSON"},
      {"two documents", [](FakeExtractor& fake) { fake.printOnStdout("{} {}"); }, "spawn_failed",
       simdjson::error_message(simdjson::TAPE_ERROR), "JSON"},
      {"NaN is no JSON", [](FakeExtractor& fake) { fake.printOnStdout(R"({"url":"u","duration":NaN})"); },
       "spawn_failed", simdjson::error_message(simdjson::TAPE_ERROR), "JSON"},
      {"bare number", [](FakeExtractor& fake) { fake.printOnStdout("42"); }, "spawn_failed",
       "The top level of the JSON document is neither an object nor a list.", "JSON"},
      {"bare text", [](FakeExtractor& fake) { fake.printOnStdout(R"("u")"); }, "spawn_failed",
       "The top level of the JSON document is neither an object nor a list.", "JSON"},
      {"output not UTF-8", [](FakeExtractor& fake) { fake.printOnStdout("{\"url\":\"\xff\"}"); }, "spawn_failed",
       simdjson::error_message(simdjson::UTF8_ERROR), "JSON"},
  };
}

// Runs the shared failure table against one method and checks that each row gives its rejection,
// its optional error object, and an "outcome false" reported before the rejection.
class ExtractorFailureTest : public ExtractorFixture {
 protected:
  void expectFailures(const std::vector<Failure>& failures, const std::string& statusCode,
                      const std::function<PendingCall()>& start) {
    for (const auto& failure : failures) {
      SCOPED_TRACE(failure.name);
      // Both fake_ and fresh use the same data folder, so fake_.runs() still sees the runs that
      // fresh arranged.
      FakeExtractor fresh(data_.path());  // reinstalls the script and clears earlier choices
      failure.arrange(fresh);
      Settlement settlement = settle(start);
      // The two-step journal check below also shows that the outcome report reaches the updater
      // before the promise settles.
      expectRejection(settlement, failure.code == "status" ? statusCode : failure.code, failure.message);
      EXPECT_EQ(settlement.error.has_value(), failure.errorDomain.has_value());
      if (settlement.error && failure.errorDomain) {
        EXPECT_EQ(settlement.error->domain, *failure.errorDomain);
        EXPECT_EQ(settlement.error->description, failure.message);
      }
      EXPECT_EQ(journal_->entries(), (Journal{"outcome false", "rejected"}));
      // At most one run, because the launch failure records none.
      EXPECT_LE(fake_.runs().size(), 1u);
    }
  }
};

// On top of the shared rows, extract requires a string "url" in an object: a top-level list, a
// missing url, a number or null all become parse_failed.
TEST_F(ExtractorFailureTest, ExtractRejectsEveryRunFailureAfterReportingFalse) {
  auto failures = runFailures();
  for (auto [output, name] : {std::pair{"[]", "top-level list"}, {"{}", "empty object"},
                              {R"({"title":"T"})", "no url"}, {R"({"url":5})", "url a number"},
                              {R"({"url":null})", "url null"}}) {
    failures.push_back({name, [output = std::string(output)](FakeExtractor& fake) { fake.printOnStdout(output); },
                        "parse_failed", "no url in yt-dlp output", std::nullopt});
  }
  expectFailures(failures, "extract_failed", [&] { return startExtract("id"); });
}

TEST_F(ExtractorFailureTest, ResolveListRejectsEveryRunFailureAfterReportingFalse) {
  auto failures = runFailures();
  // resolveList rejects a top-level list as parse_failed. An object without entries is not among
  // the failure rows.
  failures.push_back({"top-level list", [](FakeExtractor& fake) { fake.printOnStdout(R"([{"id":"a"}])"); },
                      "parse_failed", "bad yt-dlp output", std::nullopt});
  expectFailures(failures, "resolve_failed", [&] { return startResolveList("https://x/list", 5); });
  // search has no failures of its own: they are those of resolveList.
  expectFailures(failures, "resolve_failed", [&] { return startSearch("q", 5); });
}

// searchKind never rejects on a run failure. Every row in the table, and odd shapes such as
// entries that are not a list or that hold a null, resolve to empty items with no outcome report.
TEST_F(ExtractorFailureTest, SearchKindAnswersEveryFailureWithAnEmptyListAndReportsNothing) {
  auto failures = runFailures();
  for (auto output : {"[]", R"({"title":"T"})", R"({"entries":"x"})", R"({"entries":[{"url":"/@a"},null]})"}) {
    failures.push_back({output, [output = std::string(output)](FakeExtractor& fake) { fake.printOnStdout(output); },
                        "", "", std::nullopt});
  }
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    FakeExtractor fresh(data_.path());
    failure.arrange(fresh);
    // The kind "channel" and limit 5 stay the same for every row. Only the fake's behaviour
    // changes.
    expectResolution(settle([&] { return startSearchKind("q", "channel", 5); }), Value{{"items", Value::array()}});
    EXPECT_EQ(journal_->entries(), Journal{"resolved"});
  }
}

// With no managed extractor, every method settles before it returns, on the calling thread, with
// no_ytdlp and no error object. The exception is blank search text, which resolves empty; blank
// searchKind text still rejects, so searchKind checks for the extractor before it looks at the
// text.
TEST_F(ExtractorFailureTest, WithoutAnExtractorEveryMethodAnswersAtOnceOnTheCallingThread) {
  fake_.uninstall();
  struct Case {
    std::string name;
    std::function<PendingCall()> start;
    bool resolvesEmpty;
  } cases[] = {
      {"extract", [&] { return startExtract("id"); }, false},
      {"resolveList", [&] { return startResolveList("https://x/list", 3); }, false},
      {"search", [&] { return startSearch(" q ", 3); }, false},
      {"searchKind", [&] { return startSearchKind("q", "channel", 3); }, false},
      {"searchKind with blank text", [&] { return startSearchKind(" \n", "channel", 3); }, false},
      {"search with blank text", [&] { return startSearch(" \n", 3); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->clear();
    PendingCall call = c.start();
    ASSERT_TRUE(call.isSettled()) << "must settle before the method returns";
    EXPECT_EQ(call.settledOn(), std::this_thread::get_id());
    if (c.resolvesEmpty) {
      expectResolution(call.wait(), Value{{"title", ""}, {"items", Value::array()}});
    } else {
      Settlement settlement = call.wait();
      expectRejection(settlement, "no_ytdlp", "yt-dlp not found");
      EXPECT_FALSE(settlement.error.has_value());
    }
    // One entry, the settlement itself, shows that no "outcome" line was reported.
    EXPECT_EQ(journal_->entries().size(), 1u) << "no outcome may be reported";
  }
  // A file that is there but not executable is no managed extractor either.
  FakeExtractor fresh(data_.path());
  // Mode 0644 leaves the file in place but not executable, and that still counts as no extractor.
  files::setPermissions(data_ / "Nelm/bin/yt-dlp", 0644);
  PendingCall call = startExtract("id");
  ASSERT_TRUE(call.isSettled());
  expectRejection(call.wait(), "no_ytdlp", "yt-dlp not found");
  EXPECT_TRUE(fresh.runs().empty());
}

}  // namespace
}  // namespace nelm::test
