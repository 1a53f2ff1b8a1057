// The module as the script side sees it: its registered table and calls through nelm-host.

#include <gtest/gtest.h>

#include "Framework/ModuleExportTable.h"
#include "Platform/Files.h"
#include "tests/downloader/DownloaderFixture.h"

namespace nelm::test {
namespace {

// The registry must hold nine methods in this order, with these argument types. start and cancel
// are not promises, and none of the methods is synchronous. The script names come from
// scriptName(i), because each table entry's own name is empty.
TEST(DownloaderModule, RegistersItsNineMethodsInOrderBeforeMain) {
  const ModuleClass* downloader = ModuleRegistry::shared().find("Downloader");
  ASSERT_NE(downloader, nullptr);
  EXPECT_TRUE(downloader->isEventModule);
  EXPECT_FALSE(downloader->needsMainThreadSetup);
  EXPECT_TRUE(downloader->table.moduleName.empty());
  struct Expected {
    std::string name;
    std::vector<ArgType> args;
    bool isPromise;
  } expected[] = {
      {"start", {ArgType::text, ArgType::text, ArgType::text, ArgType::text, ArgType::number}, false},
      {"cancel", {ArgType::text}, false},
      {"remove", {ArgType::text}, true},
      {"pathFor", {ArgType::text}, true},
      {"list", {}, true},
      {"setJSON", {ArgType::text, ArgType::text}, true},
      {"getJSON", {ArgType::text}, true},
      {"setLoginItem", {ArgType::boolean}, true},
      {"isLoginItemEnabled", {}, true},
  };
  ASSERT_EQ(downloader->table.methods.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(downloader->scriptName(i), expected[i].name);
    EXPECT_TRUE(downloader->table.methods[i].scriptName.empty());
    EXPECT_FALSE(downloader->table.methods[i].isSynchronous);
    EXPECT_EQ(downloader->signatures[i].args, expected[i].args);
    EXPECT_EQ(downloader->signatures[i].isPromise, expected[i].isPromise);
  }
}

TEST(DownloaderModule, AnswersThroughTheHost) {
  TempDir data;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  HostProcess host;
  // Listening to the module makes the host forward its events as lines.
  host.send(std::string(R"({"listen":"Downloader"})"));
  // A null key is stored as the empty key: the value lands in Nelm/.json, and getJSON of "" reads
  // it back.
  host.send(std::string(R"({"id":1,"module":"Downloader","method":"setJSON","args":[null,"{\"a\":1}"]})"));
  EXPECT_EQ(host.answerTo(1).value_or(Value())["resolve"], true);
  host.send(std::string(R"({"id":2,"module":"Downloader","method":"getJSON","args":[""]})"));
  EXPECT_EQ(host.answerTo(2).value_or(Value())["resolve"], "{\"a\":1}");
  EXPECT_EQ(files::readFile(data / "Nelm/.json"), "{\"a\":1}");
  // With no extractor in the fresh data folder, start raises onDownloadError saying that yt-dlp
  // was not found, sent as an event line rather than as an answer.
  host.send(std::string(R"({"id":3,"module":"Downloader","method":"start","args":["x","https://x","T","A",1]})"));
  auto event = host.nextMatching([](const Value& line) { return line.contains("event"); });
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (Value{{"module", "Downloader"},
                           {"event", "onDownloadError"},
                           {"body", {{"id", "x"}, {"message", "yt-dlp not found"}}}}));
  // Exit status 0 shows that the host shut down cleanly once its input was closed.
  EXPECT_EQ(host.closeAndWait(), 0);
}

}  // namespace
}  // namespace nelm::test
