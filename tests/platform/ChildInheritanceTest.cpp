// What a child gets from us: /dev/null as its standard input unless asked otherwise, and the
// environment the user started us with, without the variables we set for our own rendering.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "Platform/ChildProcess.h"
#include "Platform/UserEnvironment.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// Runs `path` with `args` through both kinds of run and gives each one's standard output.
std::vector<std::string> outputOfBothRuns(const std::string& path, const std::vector<std::string>& args,
                                          const ChildOptions& options = {}) {
  std::vector<std::string> outputs;
  auto result = runChild(path, args, options);
  outputs.push_back(std::holds_alternative<ChildResult>(result) ? std::get<ChildResult>(result).out : "(no start)");

  auto child = ChildProcess::create(path, args, options);
  auto output = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  child->setOutputHandler([output, mutex](std::string_view chunk) {
    std::lock_guard lock(*mutex);
    output->append(chunk);
  });
  if (child->launch()) return outputs;
  child->waitUntilExit();
  std::lock_guard lock(*mutex);
  outputs.push_back(*output);
  return outputs;
}

TEST(ChildInheritance, StandardInputIsTheNullDeviceUnlessAskedFor) {
  struct Case {
    const char* what;
    bool inheritStdin;
    std::string childReads;
    std::string leftForUs;
  };
  const Case cases[] = {
      {"by default", false, "", "protocol line\n"},
      {"asked for", true, "protocol line\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first of the two runs could read the line; the second finds the pipe's end.
    ScopedStandardInput ours("protocol line\n");
    auto outputs = outputOfBothRuns("/bin/cat", {}, ChildOptions{.inheritStdin = c.inheritStdin});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0], c.childReads);
    EXPECT_EQ(outputs[1], "");
    EXPECT_EQ(ours.rest(), c.leftForUs);
  }
}

TEST(ChildInheritance, ChildrenGetTheEnvironmentTheUserStartedUsWith) {
  // The user chose GDK_GL; the other rendering variables and the web engine's are ours.
  ScopedEnv userChoice("GDK_GL", "user-choice");
  ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  ScopedEnv device("WEBKIT_WEB_RENDER_DEVICE_FILE", std::nullopt);
  ScopedEnv allocator("Malloc", std::nullopt);
  ScopedEnv markers("JSC_numberOfGCMarkers", std::nullopt);
  const auto& own = processEnvironment::ownVariables();
  ASSERT_EQ(own, (std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE", "Malloc",
                                           "JSC_numberOfGCMarkers"}));
  ASSERT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  ScopedEnv later("NELM_TEST_SET_LATER", "seen");

  for (const std::string& listing : outputOfBothRuns("/usr/bin/env", {})) {
    std::vector<std::string> entries;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) entries.push_back(line);
    auto has = [&](const std::string& entry) { return std::count(entries.begin(), entries.end(), entry) == 1; };
    EXPECT_TRUE(has("GDK_GL=user-choice")) << listing;
    EXPECT_TRUE(has("NELM_TEST_SET_LATER=seen")) << listing;
    for (const auto& name : own) {
      EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                               [&](const std::string& entry) { return entry.starts_with(name + "="); }))
          << name << " reached the child";
    }
  }
}

}  // namespace
}  // namespace nelm::test
