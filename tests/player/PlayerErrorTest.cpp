// How a file ends reaches the script side: a file the engine cannot play sends "onError" with the
// engine's own text at once; a natural end sends "onEnded" only; a file replaced by a new load,
// playing or still opening, sends neither.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "Platform/GObjectRef.h"
#include "tests/player/PlayerTestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound on loopback, listening or not. Not listening, a connection to its port is
// refused; listening, a connection is taken into the backlog and never answered.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    socket_ = GObjectRef<GSocket>(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    if (!socket_) return;
    GObjectRef<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectRef<GSocketAddress> any(g_inet_socket_address_new(loopback.get(), 0));
    if (!g_socket_bind(socket_.get(), any.get(), FALSE, nullptr)) return;
    if (listening && !g_socket_listen(socket_.get(), nullptr)) return;
    GObjectRef<GSocketAddress> bound(g_socket_get_local_address(socket_.get(), nullptr));
    if (bound) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  }
  // "http://127.0.0.1:PORT/track.m4a"; PORT 0 when the socket could not be set up.
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/track.m4a"; }
  bool ready() const { return port_ != 0; }
  // Listening: whether a connection waits to be taken (someone asked for the address).
  bool asked() const { return (g_socket_condition_check(socket_.get(), G_IO_IN) & G_IO_IN) != 0; }

 private:
  GObjectRef<GSocket> socket_;
  int port_ = 0;
};

enum class Unplayable { missingFile, randomBytes, refusedAddress };

struct UnplayableCase {
  const char* name;
  Unplayable kind;
  const char* message;  // the engine's text for its error
};
void PrintTo(const UnplayableCase& c, std::ostream* os) { *os << c.name; }

class PlayerErrorTest : public PlayerFixture, public ::testing::WithParamInterface<UnplayableCase> {
 protected:
  std::string addressOf(Unplayable kind) {
    switch (kind) {
      case Unplayable::missingFile:
        return media_ / "missing.m4a";
      case Unplayable::randomBytes:
        EXPECT_TRUE(writeRandomBytes(media_ / "random.m4a"));
        return media_ / "random.m4a";
      case Unplayable::refusedAddress:
        EXPECT_TRUE(refused_.ready());
        return refused_.address();
    }
    return {};
  }

  LoopbackPort refused_{false};
};

TEST_P(PlayerErrorTest, AFileThatCannotBePlayedSendsOneErrorWithTheEnginesTextAndNoEnd) {
  player_->addListener();
  load(addressOf(GetParam().kind));
  auto errors = recorder_->waitFor("onError", 1);
  ASSERT_EQ(errors.size(), 1u) << "no \"onError\"";
  ASSERT_TRUE(errors[0].body);
  EXPECT_EQ(*errors[0].body, (Value{{"message", GetParam().message}}));
  EXPECT_EQ(errors[0].delivery, EventDelivery::prompt) << "an error goes out at once";
  ASSERT_TRUE(waitUntil([&] { return engineText("idle-active") == "yes"; }));
  std::this_thread::sleep_for(300ms);  // nothing more may follow
  EXPECT_EQ(recorder_->count("onError"), 1u);
  EXPECT_EQ(recorder_->count("onEnded"), 0u) << "\"onEnded\" is a natural end only";
}

INSTANTIATE_TEST_SUITE_P(
    Unplayable, PlayerErrorTest,
    ::testing::Values(UnplayableCase{"missingFile", Unplayable::missingFile, "loading failed"},
                      UnplayableCase{"randomBytes", Unplayable::randomBytes, "unrecognized file format"},
                      UnplayableCase{"refusedAddress", Unplayable::refusedAddress, "loading failed"}),
    [](const ::testing::TestParamInfo<UnplayableCase>& info) { return info.param.name; });

using PlayerEnds = PlayerFixture;

TEST_F(PlayerEnds, TheEventNamesEndWithTheError) {
  EXPECT_EQ(player_->eventNames(), (std::vector<std::string>{"onProgress", "onEnded", "onLevels", "onError"}));
}

TEST_F(PlayerEnds, ANaturalEndAndAReplacedFileSendNoError) {
  player_->addListener();
  // A playing file replaced, then the new one played to its end.
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onProgress", 3));
  load(silence());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  // A file still waiting for its server's answer, replaced.
  LoopbackPort silent(true);
  ASSERT_TRUE(silent.ready());
  load(silent.address());
  ASSERT_TRUE(waitUntil([&] { return silent.asked(); }, 30s)) << "the engine never asked for the address";
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 2));
  ASSERT_TRUE(waitUntil([&] { return engineText("idle-active") == "yes"; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_->count("onError"), 0u);
  EXPECT_EQ(recorder_->count("onEnded"), 2u);
}

// Once a load returns, nothing more of the file it replaced may be reported: a position sent after
// it would be taken for the new file's, with the old file's length. The engine's last position of
// the old file can trail the load: the module may have read it just before (the first round holds
// one position between reading and sending it while the load is made), or the engine may still
// send one it measured before taking the load in.
TEST_F(PlayerEnds, ALoadHearsNoPositionOfTheFileItReplaced) {
  auto holdNext = std::make_shared<std::atomic<bool>>(false);
  auto holding = std::make_shared<std::atomic<bool>>(false);
  player_->setEmitObserverForTesting([holdNext, holding](const std::string& name) {
    if (name != "onProgress" || !holdNext->exchange(false)) return;
    *holding = true;
    std::this_thread::sleep_for(300ms);
  });
  player_->addListener();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t playing = recorder_->count("onProgress");
    load(tone());
    ASSERT_TRUE(recorder_->waitForCount("onProgress", playing + 3));
    if (round == 0) {
      *holdNext = true;
      ASSERT_TRUE(waitUntil([&] { return holding->load(); }));
    }
    const size_t errors = recorder_->count("onError");
    // As the page does: the track left behind falls silent first.
    player_->pause();
    load(media_ / "missing.m4a");
    const size_t before = recorder_->events().size();
    ASSERT_TRUE(recorder_->waitForCount("onError", errors + 1)) << "the missing file's error never came";
    ASSERT_TRUE(waitUntil([&] { return engineText("idle-active") == "yes"; }));
    auto events = recorder_->events();
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_NE(events[i].name, "onProgress") << "a position of the replaced file: " << events[i].body->dump();
    }
  }
  player_->setEmitObserverForTesting(nullptr);
}

TEST_F(PlayerEnds, NoErrorIsSentWhileNobodyListens) {
  auto tried = std::make_shared<std::atomic<int>>(0);
  player_->setEmitObserverForTesting([tried](const std::string& name) { *tried += name == "onError"; });
  load(media_ / "missing.m4a");
  ASSERT_TRUE(waitUntilIdle());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tried->load(), 0);
  // The same file with a listener: the observer sees the error.
  player_->addListener();
  load(media_ / "missing.m4a");
  ASSERT_TRUE(waitUntil([&] { return tried->load() == 1; }, 30s));
  player_->setEmitObserverForTesting(nullptr);
}

}  // namespace
}  // namespace nelm::test
