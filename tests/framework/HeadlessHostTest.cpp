/*
 * Checks HeadlessHost, which takes one JSON protocol line at a time and answers through the line
 * callback given at construction. The fixture collects those lines under a mutex, and waitForLines
 * polls with waitUntil until enough have arrived. The expected outputs are single lines with
 * sorted keys: resolve or reject with the call's id, done for a plain method, event lines, and
 * error lines for anything unusable.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Framework/HeadlessHost.h"
#include "Framework/ScriptEncoding.h"
#include "tests/framework/TestModules.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

class HeadlessHostTest : public ::testing::Test {
 protected:
  MainThreadScope mainThread;
  std::mutex mutex;
  std::vector<std::string> lines;
  HeadlessHost host{[this](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }};

  // The output lines once `count` have arrived (after running queued work).
  std::vector<std::string> waitForLines(size_t count) {
    // The result is not checked: on timeout the caller gets fewer lines, and its size assertion
    // fails.
    waitUntil([&] {
      std::lock_guard lock(mutex);
      return lines.size() >= count;
    });
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST_F(HeadlessHostTest, WritesTheProtocolsOutputLines) {
  host.handleLine(R"({"listen":"Beacon"})");
  host.handleLine(R"({"id":1,"module":"Probe","method":"echo","args":["t\"</script>",2.5,false]})");
  ASSERT_EQ(waitForLines(1).size(), 1u);
  host.handleLine(R"({"id":2,"module":"Probe","method":"fail"})");
  ASSERT_EQ(waitForLines(2).size(), 2u);
  host.handleLine(R"({"id":3,"module":"Beacon","method":"ping","args":[-1]})");
  auto out = waitForLines(4);
  ASSERT_EQ(out.size(), 4u);
  // Keys come out sorted, and the "</script>" inside the text is written with an escaped slash.
  EXPECT_EQ(out[0], R"({"id":1,"resolve":{"flag":false,"number":2.5,"text":"t\"<\/script>"}})");
  EXPECT_EQ(out[1], R"({"id":2,"reject":{"code":"probe_failed","message":"it failed"}})");
  EXPECT_EQ(out[2], R"({"body":{"n":-1},"event":"onPing","module":"Beacon"})");
  EXPECT_EQ(out[3], R"({"done":true,"id":3})");
  EXPECT_TRUE(host.drain(1));
}

TEST_F(HeadlessHostTest, WhatCannotBeWrittenBecomesARejectionOrAnError) {
  // Six bytes a character once escaped: far past what one line may hold.
  const std::string huge(kMaxScriptText / 6 + 1, '\x01');
  Settlement resolved;
  resolved.resolved = true;
  resolved.value = Value{{"title", huge}};
  Settlement rejected;
  rejected.code = "extract_failed";
  rejected.message = huge;
  // Both settlements keep their id but become the same encode_failed rejection. The event has no
  // id, so it turns into an error line naming the event.
  host.promiseSettled(7, resolved);
  host.promiseSettled(8, rejected);
  host.eventSent("Beacon", "onPing", Value{{"n", huge}});
  auto out = waitForLines(3);
  ASSERT_EQ(out.size(), 3u);
  const std::string failed =
      R"("reject":{"code":"encode_failed","message":"the answer is larger than 256 MiB once encoded"}})";
  EXPECT_EQ(out[0], R"({"id":7,)" + failed);
  EXPECT_EQ(out[1], R"({"id":8,)" + failed);
  EXPECT_EQ(out[2], R"({"error":"event Beacon.onPing dropped: the answer is larger than 256 MiB once encoded"})");
}

TEST_F(HeadlessHostTest, AnswersUnusableLinesWithAnError) {
  // Each entry gets one error line: not JSON, not an object, a negative id, no method, an unknown
  // module, a number for note's text, listening to a module that sends no events, a non-string
  // listen value, and an unknown key.
  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"id":-1,"module":"Probe","method":"note","args":["x"]})",
      R"({"id":1,"module":"Probe"})",
      R"({"id":1,"module":"Nobody","method":"x","args":[]})",
      R"({"id":1,"module":"Probe","method":"note","args":[1]})",
      R"({"listen":"Probe"})",
      R"({"listen":7})",
      R"({"what":"ever"})",
  };
  for (const char* line : bad) host.handleLine(line);
  auto out = waitForLines(std::size(bad));
  ASSERT_EQ(out.size(), std::size(bad));
  for (const auto& line : out) EXPECT_EQ(line.rfind("{\"error\":", 0), 0u) << line;
}

TEST_F(HeadlessHostTest, AddedCommandsAnswerThroughTheirReply) {
  host.addCommand("echo", [](const Value& line, const HeadlessHost::Reply& reply) {
    reply(Value{{"echo", line["echo"]}});
  });
  host.handleLine(R"({"echo":"hello"})");
  EXPECT_EQ(waitForLines(1).at(0), R"({"echo":"hello"})");
}

TEST(HeadlessHostProcess, SurvivesGarbageAndExitsCleanlyAtEndOfInput) {
  HostProcess host;
  // Seven lines are sent, the first of them empty. The loop stops at six answers instead of
  // waiting out the five-second timeout for a seventh.
  const std::string garbage[] = {"", "{", "\x01\x02\xff", "{\"id\":1e999}", std::string(100000, '['), "null",
                                 R"({"id":1,"module":"Extractor","method":"nothing","args":[]})"};
  for (const auto& line : garbage) host.send(line);
  int errors = 0;
  while (auto line = host.next(std::chrono::seconds(5))) {
    EXPECT_TRUE(line->contains("error")) << line->dump();
    if (++errors == 6) break;
  }
  EXPECT_EQ(errors, 6);  // every non-empty line was answered with an error
  // Closing its input is expected to end the host process with status 0.
  EXPECT_EQ(host.closeAndWait(), 0);
}

}  // namespace
}  // namespace nelm::test
