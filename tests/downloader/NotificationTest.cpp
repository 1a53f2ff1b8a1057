// The notification of a finished download, against a fake notification server on a private bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "BuildConfig.h"
#include "Platform/Files.h"
#include "Platform/UserNotifications.h"
#include "tests/downloader/DownloaderFixture.h"
#include "tests/downloader/LineProcess.h"
#include "tests/support/PrivateBus.h"

namespace nelm::test {
namespace {

// What the fake server recorded of each notification, in order.
std::vector<Value> receivedBy(const std::string& log) {
  std::vector<Value> received;
  std::string text = files::readFile(log).value_or("");
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    received.push_back(Value::parse(text.substr(start, end - start)));
  }
  return received;
}

// The text a notification shows.
Value shownText(const Value& notification) {
  return Value{{"summary", notification["summary"]}, {"body", notification["body"]}};
}

class NotificationTest : public DownloaderFixture {
 protected:
  void download(const std::string& id, const std::string& title) {
    size_t before = sink->named("onDownloadDone").size();
    downloader->start(id, "https://x", title, "A", 1);
    ASSERT_EQ(sink->waitFor("onDownloadDone", before + 1).size(), before + 1);
  }
};

TEST_F(NotificationTest, FinishedDownloadsNotifyWithTheTitleOrTheFallback) {
  PrivateBus bus;
  ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::string log = work / "notifications";
  LineProcess server({"/usr/bin/python3", NELM_TEST_SOURCE_DIR "/tests/downloader/fake_notification_server.py", log});
  ASSERT_EQ(server.readLine(), "ready");

  writeFakeExtractor("printf x > \"$media\"");
  download("one", "Song \"one\" ünï");
  download("two", "");
  auto lines = [&] {
    auto text = files::readFile(log).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(waitUntil([&] { return lines() >= 2; }, std::chrono::seconds(30)));
  std::vector<Value> received = receivedBy(log);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(shownText(received[0]), (Value{{"summary", "Downloaded"}, {"body", "Song \"one\" ünï"}}));
  EXPECT_EQ(shownText(received[1]), (Value{{"summary", "Downloaded"}, {"body", "Track saved offline"}}));
}

// Each notification carries the application's icon three ways: servers differ in which they read
// (xfce4-notifyd draws the image and ignores the desktop entry). Without the resources beside the
// program (as here) the image is the icon's name.
TEST_F(NotificationTest, EveryNotificationShowsTheApplicationsIcon) {
  PrivateBus bus;
  ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::string log = work / "notifications";
  LineProcess server({"/usr/bin/python3", NELM_TEST_SOURCE_DIR "/tests/downloader/fake_notification_server.py", log});
  ASSERT_EQ(server.readLine(), "ready");
  writeFakeExtractor("printf x > \"$media\"");
  download("one", "One");
  ASSERT_TRUE(waitUntil([&] { return receivedBy(log).size() >= 1; }, std::chrono::seconds(30)));
  Value notification = receivedBy(log).front();
  EXPECT_EQ(notification["app_icon"], build::kIconName);
  EXPECT_EQ(notification["hints"]["image-path"], build::kIconName);
  EXPECT_EQ(notification["hints"]["desktop-entry"], build::kAppId);
}

struct MarkupCase {
  const char* label;
  std::string capabilities;  // what the server says it can do
  std::string body;          // the body it receives for the title below
};

void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.label; }

class NotificationMarkupTest : public NotificationTest, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(NotificationMarkupTest, TheTitleIsShownAsPlainText) {
  PrivateBus bus;
  ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::string log = work / "notifications";
  LineProcess server({"/usr/bin/python3", NELM_TEST_SOURCE_DIR "/tests/downloader/fake_notification_server.py", log,
                      GetParam().capabilities});
  ASSERT_EQ(server.readLine(), "ready");
  writeFakeExtractor("printf x > \"$media\"");
  download("one", "<b>Loud</b> & \"Proud\"");
  ASSERT_TRUE(waitUntil([&] { return files::readFile(log).value_or("").find('\n') != std::string::npos; },
                        std::chrono::seconds(30)));
  EXPECT_EQ(shownText(receivedBy(log).front()), (Value{{"summary", "Downloaded"}, {"body", GetParam().body}}));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NotificationMarkupTest,
    ::testing::Values(MarkupCase{"reads_markup", "body,body-markup",
                                 "&lt;b&gt;Loud&lt;/b&gt; &amp; &quot;Proud&quot;"},
                      MarkupCase{"reads_plain_text", "body", "<b>Loud</b> & \"Proud\""}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.label); });

TEST_F(NotificationTest, WithNoServerEachDownloadAsksAndIsRefusedAndShowsNothing) {
  PrivateBus bus;  // nobody owns the notification name here
  ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // A monitor on the bus sees every question the centre asks and every answer it gets.
  LineProcess monitor({"/usr/bin/dbus-monitor", "--address", bus.address()});
  std::vector<std::string> seen;
  const auto readUntil = [&](const std::string& text) {
    for (std::string line = monitor.readLine(); !line.empty(); line = monitor.readLine()) {
      seen.push_back(line);
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(readUntil("member=NameLost")) << "the monitor did not start";  // it is a monitor now
  seen.clear();

  const auto count = [&](const std::string& text) {
    return std::count_if(seen.begin(), seen.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };

  writeFakeExtractor("printf x > \"$media\"");
  download("t", "T");
  download("u", "U");  // the centre keeps working after a refusal
  // The notification is posted after "onDownloadDone": wait for the second question itself.
  while (count("member=GetServerInformation") < 2) ASSERT_TRUE(readUntil("member=GetServerInformation"));
  UserNotificationCenter::current().waitUntilIdleForTesting();

  // A signal of the test's own marks the end: whatever the centre sent came before it.
  GError* error = nullptr;
  GDBusConnection* marker = connectToBus(bus.address(), &error);
  ASSERT_TRUE(marker) << error->message;
  g_dbus_connection_emit_signal(marker, nullptr, "/nelm/test", "nelm.test.Marker", "EndOfTest", nullptr, nullptr);
  g_dbus_connection_flush_sync(marker, nullptr, nullptr);
  g_object_unref(marker);
  ASSERT_TRUE(readUntil("member=EndOfTest"));
  // One question per finished download, each refused by the bus, and nothing shown.
  EXPECT_EQ(count("member=GetServerInformation"), 2);
  EXPECT_GE(count("error_name=org.freedesktop.DBus.Error.ServiceUnknown"), 2);
  EXPECT_EQ(count("member=Notify"), 0);
}

TEST_F(NotificationTest, DownloadCompletesWithNoBusAtAll) {
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv noDisplay("DISPLAY", std::nullopt);  // no autolaunched bus either
  writeFakeExtractor("printf x > \"$media\"");
  auto& center = UserNotificationCenter::current();
  size_t posted = center.postedForTesting();
  download("t", "T");
  // The notification follows the done event; the environment comes back only once it has been
  // handled (libnotify reads the environment on the centre's thread).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (center.postedForTesting() == posted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(center.postedForTesting(), posted + 1);
  center.waitUntilIdleForTesting();
}

}  // namespace
}  // namespace nelm::test
