// The tests' world is their own, also on a desktop and when started from a terminal of its
// session: the buses they use start no service of the machine's (a notification daemon would
// answer where a test expects none), their sound servers stay off every bus (two of them would
// meet on the bus that dbus-x11 gives a display), and no folder or sound server of the user's is
// in reach.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "Platform/ChildProcess.h"
#include "tests/player/SoundServer.h"
#include "tests/support/PrivateBus.h"

namespace nelm::test {
namespace {

std::vector<std::string> activatableNames(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = connectToBus(address, &error);
  if (!connection) {
    ADD_FAILURE() << "cannot connect to " << address << ": " << error->message;
    g_clear_error(&error);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::vector<std::string> names;
  if (reply) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
  } else {
    ADD_FAILURE() << "ListActivatableNames: " << error->message;
    g_clear_error(&error);
  }
  g_object_unref(connection);
  return names;
}

TEST(TestWorld, BusesStartNoServiceOnDemand) {
  const char* shared = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(shared) << "run the tests through tools/test-world.sh";
  PrivateBus own;
  struct Case {
    const char* bus;
    std::string address;
  };
  for (const Case& c : {Case{"the session bus of the run", shared}, Case{"a test's private bus", own.address()}}) {
    EXPECT_EQ(activatableNames(c.address), std::vector<std::string>{"org.freedesktop.DBus"}) << c.bus;
  }
}

TEST(TestWorld, SoundServersSideBySideBothStart) {
  // Under the display of the run, where libdbus would find (with dbus-x11) one bus for both.
  SoundServer first;
  SoundServer second;
  EXPECT_TRUE(first.ready());
  EXPECT_TRUE(second.ready());
}

TEST(TestWorld, NoFolderOrSoundServerOfTheUsersIsInReach) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account);
  const char* home = std::getenv("HOME");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(home && runtime) << "run the tests through tools/test-world.sh";
  EXPECT_NE(std::string(home), account->pw_dir);
  EXPECT_NE(std::string(runtime), "/run/user/" + std::to_string(::getuid()));
  // Without a server of its own a client finds none (and starts none).
  auto info = runChild("/usr/bin/pactl", {"info"}, {.timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(info));
  EXPECT_FALSE(std::get<ChildResult>(info).end.succeeded()) << std::get<ChildResult>(info).out;
}

}  // namespace
}  // namespace nelm::test
