// The module `Extractor` as the script side reaches it: through nelm-host's JSON lines, with the
// fake extractor as the managed yt-dlp.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "tests/extractor/FakeExtractor.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using Argv = std::vector<std::string>;
// There is no "--ignore-config" here. The tests put it in front of every expected argv with
// concat.
const Argv kListHead{"--flat-playlist", "-J", "--no-warnings"};

// head is taken by value, so the caller's vector is left as it was.
Argv concat(Argv head, const Argv& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The answer line holds the rejection as a code/message object under "reject".
Value rejection(const std::string& code, const std::string& message) {
  return Value{{"code", code}, {"message", message}};
}

class ExtractorHostTest : public ::testing::Test {
 protected:
  // One request line: an id, the module, the method and the args list.
  void send(std::uint64_t id, const std::string& method, const Value& args) {
    host_.send(Value{{"id", id}, {"module", "Extractor"}, {"method", method}, {"args", args}});
  }
  // Calls `method` and gives the answer line without its id.
  Value call(const std::string& method, const Value& args) {
    // Ids rise from 1, so every call gets a unique one unless a test sends its own ids with
    // send().
    std::uint64_t id = nextId_++;
    send(id, method, args);
    auto answer = host_.answerTo(id, std::chrono::seconds(60));
    EXPECT_TRUE(answer.has_value()) << "no answer to " << method;
    if (!answer) return Value();
    // With the id removed, the answer compares directly with a literal {"resolve": …} or
    // {"reject": …}.
    answer->erase("id");
    return *answer;
  }

  // Waits for `count` answer lines, which may come in any order; gives them by id.
  std::map<std::uint64_t, Value> answers(std::size_t count) {
    std::map<std::uint64_t, Value> byId;
    while (byId.size() < count) {
      // Lines without an "id" are skipped, so they never count as answers.
      auto line = host_.nextMatching([](const Value& line) { return line.contains("id"); }, std::chrono::seconds(60));
      EXPECT_TRUE(line.has_value()) << byId.size() << " of " << count << " answers";
      if (!line) break;
      // Concurrent calls can answer in any order, so answers are stored under their id.
      byId[(*line)["id"].get<std::uint64_t>()] = *line;
    }
    return byId;
  }

  // Members are built in declaration order, so the data folder, the XDG_DATA_HOME setting and the
  // fake are in place before host_ is constructed.
  TempDir data_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};  // the host inherits it
  FakeExtractor fake_{data_.path()};
  HostProcess host_;
  std::uint64_t nextId_ = 1;
};

// Arguments arrive as JSON. A null video id becomes an empty id after "watch?v=", and a null url
// with limit -3 becomes an empty address after "--" with no range.
TEST_F(ExtractorHostTest, EachMethodGivesTheExtractorItsExactArguments) {
  const std::string results = "https://www.youtube.com/results?search_query=";
  struct Case {
    std::string method;
    Value args;
    Argv argv;
  } cases[] = {
      {"extract", {"dQw4w9WgXcQ"},
       {"-j", "-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-warnings", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}},
      {"extract", {nullptr},
       {"-j", "-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-warnings", "https://www.youtube.com/watch?v="}},
      {"extract", {"https://music.example/x"},
       {"-j", "-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-warnings", "https://music.example/x"}},
      {"resolveList", {"-x", 3.7}, concat(kListHead, {"-I", "1:3", "--", "-x"})},
      {"resolveList", {"https://www.youtube.com/@c/videos", 0}, concat(kListHead, {"--", "https://www.youtube.com/@c/videos"})},
      {"resolveList", {nullptr, -3}, concat(kListHead, {"--", ""})},
      {"search", {" \u00a0\n lofi: chill \u2029\u3000", 0.5}, concat(kListHead, {"--", "ytsearch1:lofi: chill"})},
      {"search", {"q", -5}, concat(kListHead, {"--", "ytsearch1:q"})},
      {"search", {"q", 20.9}, concat(kListHead, {"--", "ytsearch20:q"})},
      {"search", {"q", 100}, concat(kListHead, {"--", "ytsearch50:q"})},
      {"searchKind", {"a&b=c é", "channel", 45},
       {"--flat-playlist", "-J", "-I", "1:30", "--no-warnings", results + "a%26b%3Dc%20%C3%A9&sp=EgIQAg%3D%3D"}},
      {"searchKind", {"\t x/y?z:1 \n", "playlist", 0},
       {"--flat-playlist", "-J", "-I", "1:1", "--no-warnings", results + "x/y?z:1&sp=EgIQAw%3D%3D"}},
      {"searchKind", {"x", "", 7.8}, {"--flat-playlist", "-J", "-I", "1:7", "--no-warnings", results + "x&sp=EgIQAw%3D%3D"}},
  };
  // Set once for all cases. clearRuns in each case leaves only that case's argv to check.
  fake_.printOnStdout("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args.dump());
    fake_.clearRuns();
    Value answer = call(c.method, c.args);
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    // "--ignore-config" is expected first in every command the host launches.
    EXPECT_EQ(fake_.onlyRun(), concat({"--ignore-config"}, c.argv));
  }
}

// searchKind answers every failure, even a launch failure or a top-level list, with empty items.
// Blank search text without an extractor still resolves with an empty title. An empty searchKind
// query with no extractor rejects with no_ytdlp.
TEST_F(ExtractorHostTest, FailuresReachTheScriptSideAsTheirCodesAndMessages) {
  struct Case {
    std::string name;
    std::function<void(FakeExtractor&)> arrange;
    std::string method;
    Value args;
    Value answer;
  };
  auto exitOne = [](FakeExtractor& fake) {
    fake.printOnStderr("ERROR: Unsupported URL: x\n");
    fake.exitWith(1);
  };
  // Returns an arrange step that holds its own copy of the output text.
  auto prints = [](std::string output) { return [output](FakeExtractor& fake) { fake.printOnStdout(output); }; };
  auto nothing = [](FakeExtractor&) {};
  auto uninstalled = [](FakeExtractor& fake) { fake.uninstall(); };
  auto unlaunchable = [](FakeExtractor& fake) { fake.makeUnlaunchable(); };
  const Value emptyItems{{"resolve", {{"items", Value::array()}}}};
  const Case cases[] = {
      {"no extractor", uninstalled, "extract", {"id"}, {{"reject", rejection("no_ytdlp", "yt-dlp not found")}}},
      {"no extractor", uninstalled, "resolveList", {"u", 1}, {{"reject", rejection("no_ytdlp", "yt-dlp not found")}}},
      {"no extractor", uninstalled, "search", {"q", 1}, {{"reject", rejection("no_ytdlp", "yt-dlp not found")}}},
      {"no extractor, blank search", uninstalled, "search", {" ", 1}, {{"resolve", {{"title", ""}, {"items", Value::array()}}}}},
      {"no extractor", uninstalled, "searchKind", {"", "channel", 1}, {{"reject", rejection("no_ytdlp", "yt-dlp not found")}}},
      {"launch failure", unlaunchable, "extract", {"id"}, {{"reject", rejection("spawn_failed", "No such file or directory")}}},
      {"launch failure", unlaunchable, "resolveList", {"u", 1}, {{"reject", rejection("spawn_failed", "No such file or directory")}}},
      {"launch failure", unlaunchable, "searchKind", {"q", "channel", 1}, emptyItems},
      {"status 1", exitOne, "extract", {"id"}, {{"reject", rejection("extract_failed", "ERROR: Unsupported URL: x\n")}}},
      {"status 1", exitOne, "resolveList", {"u", 1}, {{"reject", rejection("resolve_failed", "ERROR: Unsupported URL: x\n")}}},
      {"status 1", exitOne, "search", {"q", 1}, {{"reject", rejection("resolve_failed", "ERROR: Unsupported URL: x\n")}}},
      {"status 1", exitOne, "searchKind", {"q", "playlist", 1}, emptyItems},
      {"no output", nothing, "extract", {"id"}, {{"reject", rejection("spawn_failed", "Empty: no JSON found")}}},
      {"no output", nothing, "resolveList", {"u", 1}, {{"reject", rejection("spawn_failed", "Empty: no JSON found")}}},
      {"no output", nothing, "searchKind", {"q", "channel", 1}, emptyItems},
      {"top-level list", prints("[]"), "extract", {"id"}, {{"reject", rejection("parse_failed", "no url in yt-dlp output")}}},
      {"url a number", prints(R"({"url":1})"), "extract", {"id"}, {{"reject", rejection("parse_failed", "no url in yt-dlp output")}}},
      {"top-level list", prints("[]"), "resolveList", {"u", 1}, {{"reject", rejection("parse_failed", "bad yt-dlp output")}}},
      {"top-level list", prints("[]"), "searchKind", {"q", "channel", 1}, emptyItems},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.method);
    // A fresh fake for each case drops the previous case's arrangement, such as an uninstall.
    FakeExtractor fresh(data_.path());
    c.arrange(fresh);
    EXPECT_EQ(call(c.method, c.args), c.answer);
  }
}

TEST_F(ExtractorHostTest, ResultsKeepTheirShapesAcrossTheBridge) {
  // A duration given as the string "60" comes back null, and the missing title comes back null.
  // The author is taken from "channel".
  fake_.printOnStdout(R"({"url":"https://rr1.example/audio?x=1&y=2","duration":"60","channel":"Ch"})");
  EXPECT_EQ(call("extract", {"id"}),
            (Value{{"resolve", {{"url", "https://rr1.example/audio?x=1&y=2"}, {"title", nullptr}, {"duration", nullptr},
                                {"author", "Ch"}}}}));

  // An entry with only an id takes that id as its title, gets its url from the watch page, and
  // gets the list's uploader as its author. The entry with only a "url" does not appear in the
  // items, and "</script>" passes through unchanged.
  fake_.printOnStdout(R"({"title":"Mix </script>","uploader":"Up","entries":[{"id":"a","duration":61.5},{"url":"x"}]})");
  EXPECT_EQ(call("resolveList", {"https://www.youtube.com/playlist?list=PL", 2}),
            (Value{{"resolve", {{"title", "Mix </script>"},
                                {"items", {{{"id", "a"}, {"title", "a"}, {"url", "https://www.youtube.com/watch?v=a"},
                                            {"duration", 61.5}, {"author", "Up"}}}}}}}));

  // The thumbnail "//t/1" gains "https:", subs comes from channel_follower_count, and verified is
  // false because no flag is given.
  fake_.printOnStdout(
      R"({"entries":[{"id":"UC1","title":"C","url":"https://www.youtube.com/channel/UC1","thumbnails":[{"url":"//t/1"}],"channel_follower_count":5}]})");
  EXPECT_EQ(call("searchKind", {"c", "channel", 5}),
            (Value{{"resolve", {{"items", {{{"kind", "channel"}, {"id", "UC1"}, {"title", "C"},
                                            {"url", "https://www.youtube.com/channel/UC1"}, {"thumb", "https://t/1"},
                                            {"subs", 5}, {"verified", false}}}}}}}));
}

TEST_F(ExtractorHostTest, ConcurrentCallsAndALoudChildSettleIndependently) {
  // Each run waits until two runs are alive together, so both answers can arrive only if the host
  // runs the calls concurrently.
  fake_.waitForRunsTogether(2);
  fake_.echoLastArgumentAsUrl();
  send(1, "extract", {"one"});
  send(2, "extract", {"two"});
  auto answered = answers(2);
  EXPECT_EQ(answered[1]["resolve"]["url"], "https://www.youtube.com/watch?v=one") << answered[1].dump();
  EXPECT_EQ(answered[2]["resolve"]["url"], "https://www.youtube.com/watch?v=two") << answered[2].dump();

  FakeExtractor loud(data_.path());
  // 4 MiB of stderr. Because every byte is 'w', the first 64 KiB equal the last 64 KiB, so
  // substr(0, …) is the expected tail.
  std::string noise(4 * 1024 * 1024, 'w');
  loud.printOnStderr(noise);
  loud.exitWith(1);
  Value answer = call("extract", {"id"});
  EXPECT_EQ(answer["reject"]["code"], "extract_failed");
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure reports only the size and does not print 64
  // KiB.
  EXPECT_TRUE(answer["reject"]["message"] == "[standard error cut to its last 64 KiB]\n" + noise.substr(0, 64 * 1024))
      << "message of " << answer["reject"]["message"].size() << " bytes";
}

TEST_F(ExtractorHostTest, ARunAndItsHelperEndWhenTheHostIsKilled) {
  fake_.hangWithAHelper();
  send(1, "extract", {"id"});
  // families() lists a run's pid with its helper's pid once the fake has started both.
  ASSERT_TRUE(waitUntil([&] { return !fake_.families().empty(); }, std::chrono::seconds(60)));
  const auto [run, helper] = fake_.families().front();
  // SIGKILL gives the host no chance to clean up, so the run and its helper must end without it.
  ASSERT_EQ(::kill(host_.pid(), SIGKILL), 0);
  for (pid_t pid : {run, helper}) {
    EXPECT_TRUE(waitUntil([pid] { return processHasEnded(pid); }, std::chrono::seconds(30)))
        << "process " << pid << " outlived the host";
    // A survivor is killed here so that it does not outlive the test.
    if (!processHasEnded(pid)) ::kill(pid, SIGKILL);
  }
}

TEST_F(ExtractorHostTest, RunsThatReadStandardInputNeverTakeTheProtocolsLines) {
  fake_.readStandardInput();
  fake_.echoLastArgumentAsUrl();
  constexpr std::uint64_t kCalls = 20;
  // Twenty calls are in flight at once, and every child tries to read standard input while more
  // request lines may still be arriving.
  for (std::uint64_t id = 1; id <= kCalls; ++id) send(id, "extract", {"v" + std::to_string(id)});
  auto answered = answers(kCalls);
  EXPECT_EQ(answered.size(), kCalls);
  for (const auto& [id, answer] : answered) {
    EXPECT_EQ(answer["resolve"]["url"], "https://www.youtube.com/watch?v=v" + std::to_string(id)) << answer.dump();
  }
  // All twenty answers arrived and no child read any bytes, so every request line went to the host
  // and none to a child.
  EXPECT_EQ(fake_.standardInputRead(), "");
}

}  // namespace
}  // namespace nelm::test
