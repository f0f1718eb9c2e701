/*
 * Drives a relay client with a fake scheduler and fake sockets, so that reconnects, pings and
 * debounced pulls are checked at exact simulated times without a network. The fixture hands both
 * fakes and a settable jitter to the client and records the states and pull requests it reports. A
 * typical test starts the client, opens the socket that the factory made, feeds it signed frames
 * or drops it, advances the clock and then reads the counters. Opening a connection itself leads
 * to one catch-up pull, so many tests let that pass first and count from 1.
 */
#include "core/sync/relay_client.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>

#include "core/hex.hpp"
#include "support/fake_notify_transport.hpp"

namespace quorin::core::sync {
namespace relay_client_test {
namespace {

using quorin::testing::FakeNotifyScheduler;
using quorin::testing::FakeNotifySocket;
using quorin::testing::FakeSocketFactory;
using State = RelayClientState;

// The result is dereferenced unchecked during static initialisation, so the literal must stay
// valid hex of the key's length (64 digits, 32 bytes).
const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
// Together with kKey this fixes the notify key and the room id. target_for() and frame() must use
// the same pair, or the client would refuse the frames as signed with another key.
const Uuid kVaultId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Pads to 64 lower-case hex digits, so change_id(7) is 63 zeros and a 7; the buffer's 65th byte
// holds the terminator.
std::string change_id(unsigned n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n);
  return text;
}

RelayTarget target_for(std::string_view relay = "wss://relay.example.test") {
  return *RelayTarget::create(*NotifyRelay::validated_relay_url(relay), kVaultId, kKey);
}

// The table fits 2^n seconds capped at 60, scaled by 0.8 + 0.4 * jitter, then capped at 60 again.
// Attempt 6 shows both caps: with jitter 0 it is 60 * 0.8 = 48, not 64 * 0.8 = 51.2, and with
// jitter 1 it is 60, not 72.
TEST(RelayReconnectDelayTest, GrowsWithJitterUpToAMinute) {
  struct Case {
    double jitter;
    std::vector<double> delays;  // for attempts 0, 1, 2, …
  };
  // NaN compares false with everything, so a clamp by comparison cannot be relied on to catch it;
  // the expected answer is the full minute from attempt 0 on.
  const Case kCases[] = {
      {0.5, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
      {0.0, {0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 48, 48, 48}},
      {1.0, {1.2, 2.4, 4.8, 9.6, 19.2, 38.4, 60, 60, 60}},
      {-3.0, {0.8, 1.6, 3.2}},  // clamped to 0
      {7.0, {1.2, 2.4, 4.8}},   // clamped to 1
      {std::nan(""), {60, 60, 60}},
  };
  for (const auto& c : kCases) {
    for (std::uint32_t n = 0; n < c.delays.size(); ++n) {
      EXPECT_NEAR(relay_reconnect_delay(n, c.jitter), c.delays[n], 1e-9) << "jitter " << c.jitter << " attempt " << n;
    }
  }
  // Attempt numbers far beyond the table must stay at the cap: doubling that often would overflow
  // an integer.
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(17, 0.0), 48);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(std::numeric_limits<std::uint32_t>::max(), 0.5), 60);
}

class RelayClientTest : public ::testing::Test {
 protected:
  // Callbacks are set before any start(), so the first Connecting is recorded too. A test may call
  // this again to get a new client on a replaced scheduler; states_ and pulls_ are not reset by
  // that.
  void SetUp() override {
    client_ = RelayClient::create(scheduler_, sockets_.factory(), [this] { return jitter_.load(); });
    client_->set_on_state_change([this](State state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    });
    client_->set_on_pull_requested([this] { ++pulls_; });
  }

  // Starts the client and opens its first connection.
  std::shared_ptr<FakeNotifySocket> connect() {
    // Relies on start() asking the factory for a socket before it returns. The catch-up pull is
    // still waiting for its debounce when this returns, so callers advance the clock before they
    // take pulls_ as a baseline.
    client_->start(target_for());
    auto socket = sockets_.last();
    socket->open();
    return socket;
  }
  // A frame for `id` stamped with the fake clock, under the vault's relay key.
  std::string frame(const std::string& id, double skew_secs = 0) {
    // The skew is rounded to milliseconds apart from the clock, so -300.001 s is exactly 300001 ms
    // behind, one past the accepted 300 s.
    const auto ts = std::llround(scheduler_->now_secs() * 1000) + std::llround(skew_secs * 1000);
    return NotifyRelay::encode_frame(Notice{id}, ts, NotifyRelay::notify_key(kKey, kVaultId));
  }
  std::vector<State> states() {
    // Returns a copy made under the lock that the state callback takes, so the caller can compare
    // it without holding the mutex.
    std::lock_guard lock(mutex_);
    return states_;
  }

  std::shared_ptr<FakeNotifyScheduler> scheduler_ = std::make_shared<FakeNotifyScheduler>();
  FakeSocketFactory sockets_;
  // At 0.5 the jitter factor is exactly 1, which gives the plain waits of 1, 2, 4 … seconds that
  // the reconnect tests expect.
  std::atomic<double> jitter_{0.5};
  std::shared_ptr<RelayClient> client_;
  std::mutex mutex_;
  std::vector<State> states_;
  std::atomic<int> pulls_{0};
};

TEST_F(RelayClientTest, ConnectsToTheRoomAndPullsOnceOnOpening) {
  EXPECT_EQ(client_->state(), State::Stopped);
  // The trailing slashes must be gone from the socket's URL, or the room path would follow a run
  // of them.
  client_->start(target_for("wss://relay.example.test///"));
  ASSERT_EQ(sockets_.count(), 1u);
  EXPECT_EQ(sockets_.last()->url(), "wss://relay.example.test/v1/room/" +
                                        NotifyRelay::room_id(NotifyRelay::notify_key(kKey, kVaultId), kVaultId));
  EXPECT_EQ(client_->state(), State::Connecting);

  sockets_.last()->open();
  EXPECT_EQ(client_->state(), State::Connected);
  EXPECT_EQ(states(), (std::vector<State>{State::Connecting, State::Connected}));
  // The two steps straddle the 0.15 s debounce, which applies to the opening pull as well. The
  // later 100 s also pass the point at which an unanswered connection is given up; its replacement
  // is never opened here, so no second pull follows.
  scheduler_->advance(0.149);
  EXPECT_EQ(pulls_, 0);
  scheduler_->advance(0.002);
  EXPECT_EQ(pulls_, 1);
  scheduler_->advance(100);
  EXPECT_EQ(pulls_, 1);
}

TEST_F(RelayClientTest, OnlyAuthenticFreshNewFramesPull) {
  auto socket = connect();
  scheduler_->advance(1);  // the catch-up pull
  ASSERT_EQ(pulls_, 1);
  // The refused frames made from this id share it with the accepted one at the end, so the final
  // pull also shows that refusing a frame does not mark its id as seen.
  const std::string id = change_id(7);
  const NotifyKey other_key = NotifyRelay::notify_key(kKey, *Uuid::parse("00000000-0000-4000-8000-000000000000"));
  std::string forged = frame(id);
  // Writes '0', or '1' where a '0' already stands, so the text is sure to differ while its length
  // stays the same.
  forged[forged.size() - 3] = forged[forged.size() - 3] == '0' ? '1' : '0';
  std::string oversized = frame(id);
  const std::string extra = R"(,"x":"")";
  // Spaces and one more member go in before the closing character and bring the text to exactly
  // 1025 bytes: a 200-byte frame would get 1025 - 200 - 7 = 818 spaces. The subtraction is
  // unsigned, so the frame may not exceed 1018 bytes.
  oversized.insert(oversized.size() - 1, std::string(1025 - oversized.size() - extra.size(), ' ') + extra);
  ASSERT_EQ(oversized.size(), 1025u);
  std::string upper = frame(id);
  // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The last entry passes its length explicitly because its NUL byte would otherwise end the
  // string early.
  const std::string kRejected[] = {
      forged,
      NotifyRelay::encode_frame(Notice{id}, std::llround(scheduler_->now_secs() * 1000), other_key),
      frame(id, -300.001),
      frame(id, 300.001),
      oversized,
      upper,
      frame(id).substr(0, 150),
      "pong",
      "ping",
      "",
      "[1,2,3]",
      std::string("\xff\xfe\x00", 3),
  };
  // All of them arrive before the clock moves, so a single accepted one would be enough to raise
  // pulls_ to 2.
  for (const auto& text : kRejected) socket->receive(text);
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 1);
  // The same frame 300 s old is still fresh.
  socket->receive(frame(id, -300));
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 2);
}

TEST_F(RelayClientTest, AFrameRepeatedByTheRelayPullsOnce) {
  auto socket = connect();
  scheduler_->advance(1);
  const std::string repeated = frame(change_id(1));
  // Each repeat comes a full second after the last, well past the debounce, so it is the memory of
  // seen ids and not the merging of notices that holds the count at 2.
  for (int i = 0; i < 3; ++i) {
    socket->receive(repeated);
    scheduler_->advance(1);
  }
  EXPECT_EQ(pulls_, 2);
}

TEST_F(RelayClientTest, NoticesWithinTheDebounceGiveOnePull) {
  auto socket = connect();
  scheduler_->advance(1);
  // Notices arrive at 0, 0.1 and 0.2 s and each restarts the wait, so the pull is due at 0.35 s.
  // The loop ends at 0.3 s with nothing fired; a wait that was not restarted would have fired at
  // 0.15 s.
  for (unsigned n = 1; n <= 3; ++n) {
    socket->receive(frame(change_id(n)));
    scheduler_->advance(0.1);
  }
  EXPECT_EQ(pulls_, 1);
  scheduler_->advance(0.06);  // 0.15 s after the last notice
  EXPECT_EQ(pulls_, 2);
}

TEST_F(RelayClientTest, OwnAndKnownChangesStartNoPull) {
  auto socket = connect();
  scheduler_->advance(1);
  // Publishing records the ids as seen, just as mark_known() does without sending, so the relay's
  // echo of a device's own change starts no pull.
  client_->publish({Notice{change_id(1)}, Notice{change_id(2)}});
  client_->mark_known({change_id(3)});
  for (unsigned n = 1; n <= 3; ++n) socket->receive(frame(change_id(n)));
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 1);
}

TEST_F(RelayClientTest, PublishSendsOneSignedFramePerNoticeWhenConnected) {
  auto socket = connect();
  client_->publish({Notice{change_id(1)}, Notice{change_id(2)}});
  const auto sent = socket->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The timestamp is part of the signed frame. Whole frames can be compared only because the clock
  // has not moved since publish().
  const auto now_ms = std::llround(scheduler_->now_secs() * 1000);
  EXPECT_EQ(sent[0], NotifyRelay::encode_frame(Notice{change_id(1)}, now_ms, NotifyRelay::notify_key(kKey, kVaultId)));
  EXPECT_EQ(sent[1], NotifyRelay::encode_frame(Notice{change_id(2)}, now_ms, NotifyRelay::notify_key(kKey, kVaultId)));
}

TEST_F(RelayClientTest, PublishingWhileConnectingSendsNothingButRemembersTheIds) {
  client_->start(target_for());
  auto socket = sockets_.last();
  client_->publish({Notice{change_id(5)}});
  socket->open();
  // Notices published before the connection opens are not queued for it; only their ids are kept.
  EXPECT_TRUE(socket->sent().empty());
  scheduler_->advance(1);
  socket->receive(frame(change_id(5)));
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 1);  // the catch-up pull only
}

TEST_F(RelayClientTest, PingsEveryThirtySecondsWhileTheRelayAnswers) {
  auto socket = connect();
  // Five rounds cover 150 s, well past the 90 s after which an unanswered connection is closed.
  for (int i = 0; i < 5; ++i) {
    scheduler_->advance(30);
    socket->receive("pong");
  }
  EXPECT_EQ(socket->sent(), std::vector<std::string>(5, "ping"));
  EXPECT_EQ(client_->state(), State::Connected);
  EXPECT_FALSE(socket->is_closed());
  EXPECT_EQ(sockets_.count(), 1u);
}

TEST_F(RelayClientTest, ASilentRelayIsDeclaredDeadAtTheFirstPingPastSeventyFiveSeconds) {
  struct Case {
    double last_message_at;  // seconds after opening; negative: never
    double dead_at;
  };
  // Silence is judged only at the pings, at 30, 60, 90 and 120 s, and counts from the opening if
  // nothing came. A message at 14.9 s is 75.1 s old at 90 s, so the connection ends there; one at
  // 15.1 s is 74.9 s old and lasts until 120 s.
  const Case kCases[] = {{-1, 90}, {10, 90}, {14.9, 90}, {15.1, 120}, {44, 120}};
  for (const auto& c : kCases) {
    // The scheduler must be replaced before SetUp() hands it to the new client, and clearing the
    // sockets lets the count below start from zero.
    scheduler_ = std::make_shared<FakeNotifyScheduler>();
    sockets_.clear();
    SetUp();
    auto socket = connect();
    double elapsed = 0;
    if (c.last_message_at >= 0) {
      scheduler_->advance(c.last_message_at);
      socket->receive("pong");
      elapsed = c.last_message_at;
    }
    scheduler_->advance(c.dead_at - elapsed - 0.01);
    EXPECT_FALSE(socket->is_closed()) << c.last_message_at;
    EXPECT_EQ(client_->state(), State::Connected) << c.last_message_at;
    scheduler_->advance(0.02);
    EXPECT_TRUE(socket->is_closed()) << c.last_message_at;
    EXPECT_EQ(client_->state(), State::Connecting) << c.last_message_at;
    // It lasted more than 10 s, so the next attempt comes after one second.
    EXPECT_EQ(scheduler_->pending_delays().back(), 1.0) << c.last_message_at;
    scheduler_->advance(1);
    EXPECT_EQ(sockets_.count(), 2u) << c.last_message_at;
  }
}

TEST_F(RelayClientTest, ReconnectsWithGrowingBackOffUntilAConnectionLastsTenSeconds) {
  client_->start(target_for());
  const double kExpected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (double expected : kExpected) {
    // Each round ends with a new unopened socket, which the next round drops. The count is taken
    // before the drop, so an immediate reconnect would show as well.
    const std::size_t before = sockets_.count();
    sockets_.last()->drop();  // the connection fails to open
    EXPECT_EQ(client_->state(), State::Connecting);
    scheduler_->advance(expected - 0.01);
    EXPECT_EQ(sockets_.count(), before) << expected;
    scheduler_->advance(0.02);
    ASSERT_EQ(sockets_.count(), before + 1) << expected;
  }
  // Open briefly: the back-off keeps growing.
  sockets_.last()->open();
  scheduler_->advance(9);
  sockets_.last()->drop();
  EXPECT_EQ(scheduler_->pending_delays().back(), 60);
  scheduler_->advance(60);
  // Open for ten seconds: the next wait is one second again.
  sockets_.last()->open();
  scheduler_->advance(10);
  sockets_.last()->drop();
  EXPECT_EQ(scheduler_->pending_delays().back(), 1);
  EXPECT_EQ(states().back(), State::Connecting);
}

TEST_F(RelayClientTest, StartingTheSameRoomAgainKeepsTheConnection) {
  auto socket = connect();
  client_->start(target_for());
  EXPECT_EQ(sockets_.count(), 1u);
  EXPECT_FALSE(socket->is_closed());

  // Another relay means another room: the old connection is stopped first, which is why Stopped
  // appears between Connected and the second Connecting.
  client_->start(target_for("wss://other.example.test"));
  EXPECT_TRUE(socket->is_closed());
  ASSERT_EQ(sockets_.count(), 2u);
  EXPECT_TRUE(sockets_.last()->url().starts_with("wss://other.example.test/v1/room/"));
  EXPECT_EQ(states(), (std::vector<State>{State::Connecting, State::Connected, State::Stopped, State::Connecting}));
}

TEST_F(RelayClientTest, LateWorkOfAStoppedConnectionChangesNothing) {
  auto socket = connect();
  client_->publish({Notice{change_id(1)}});
  client_->stop();
  EXPECT_TRUE(socket->is_closed());
  EXPECT_EQ(client_->state(), State::Stopped);
  EXPECT_EQ(scheduler_->pending(), 0u);  // keep-alive and pull timers cancelled

  // Calls the callbacks the client gave its socket directly, as a transport might when its events
  // are already under way at the time of the stop.
  socket->raw_events().opened();
  socket->raw_events().text(frame(change_id(2)));
  socket->raw_events().closed();
  scheduler_->advance(200);
  EXPECT_EQ(client_->state(), State::Stopped);
  EXPECT_EQ(pulls_, 0);
  EXPECT_EQ(sockets_.count(), 1u);
  EXPECT_EQ(states().back(), State::Stopped);

  // Stopping forgot the seen ids: after a new start the relay's copy of the
  // old notice is news again.
  auto again = connect();
  scheduler_->advance(1);
  again->receive(frame(change_id(1)));
  scheduler_->advance(1);
  // The catch-up pull of the new connection and the old notice; the first connection was stopped
  // before its own pull came due.
  EXPECT_EQ(pulls_, 2);
}

TEST_F(RelayClientTest, AStopDuringTheCloseOfADeadSocketStaysStopped) {
  auto socket = connect();
  // The stop arrives while the client is still handling the drop. If it went on to schedule a
  // reconnect without looking at its state again, the 120 s below would bring a second socket.
  socket->on_close = [this] { client_->stop(); };
  socket->drop();
  EXPECT_EQ(client_->state(), State::Stopped);
  EXPECT_EQ(states().back(), State::Stopped);
  scheduler_->advance(120);
  EXPECT_EQ(sockets_.count(), 1u);
}

TEST_F(RelayClientTest, ASocketOpeningBeforeTheFactoryReturnsStillGetsItsKeepAlive) {
  std::shared_ptr<RelayClient> client = RelayClient::create(
      scheduler_,
      [](const RelayUrl& url, NotifySocketEvents events) {
        auto socket = std::make_shared<FakeNotifySocket>(url.text, events);
        // Reports the opening before the client has been given the socket, so the keep-alive
        // cannot depend on the client already holding it at this point.
        events.opened();
        return socket;
      },
      [] { return 0.5; });
  client->start(target_for());
  EXPECT_EQ(client->state(), State::Connected);
  // The connection is given up at 90 s and the next attempt is due at 91 s. Advancing past that
  // would call the factory again, which opens at once and would show Connected.
  scheduler_->advance(90.5);  // nothing answers the pings
  EXPECT_EQ(client->state(), State::Connecting);
}

TEST_F(RelayClientTest, CallbacksMayCallBackIntoTheClient) {
  client_->set_on_pull_requested([this] {
    // Runs inside the client's own callback; a client that held a non-recursive lock during the
    // call would deadlock here.
    client_->publish({Notice{change_id(9)}});
    ++pulls_;
  });
  client_->set_on_state_change([this](State state) {
    if (state == State::Connected) client_->mark_known({change_id(8)});
    (void)client_->state();
  });
  auto socket = connect();
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 1);
  EXPECT_EQ(socket->sent().size(), 1u);
  socket->receive(frame(change_id(8)));
  scheduler_->advance(1);
  EXPECT_EQ(pulls_, 1);
}

TEST_F(RelayClientTest, ItsTimersAndSocketsDoNotKeepAReleasedClientAlive) {
  auto socket = connect();
  std::weak_ptr<RelayClient> weak = client_;
  // Drops the fixture's reference while the keep-alive and the catch-up pull are pending. The weak
  // pointer can expire only if neither timers nor socket events own the client.
  client_.reset();
  EXPECT_TRUE(weak.expired());
  socket->receive(frame(change_id(1)));
  socket->drop();
  scheduler_->advance(200);
  EXPECT_EQ(pulls_, 0);
  EXPECT_EQ(sockets_.count(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(RelayClientTest, TenThousandNoticesGrowMemoryOnlyByTheSeenSet) {
  auto socket = connect();
  scheduler_->advance(1);
  const NotifyKey key = NotifyRelay::notify_key(kKey, kVaultId);
  const auto ts = std::llround(scheduler_->now_secs() * 1000);
  constexpr unsigned kNotices = 10'000;
  std::vector<std::string> frames;
  frames.reserve(kNotices);
  // Frames are built before the first measurement so that their memory is not counted. They share
  // one timestamp, which stays fresh because both loops together move the clock by only about 42
  // s.
  for (unsigned n = 0; n < kNotices; ++n) frames.push_back(NotifyRelay::encode_frame(Notice{change_id(n)}, ts, key));
  std::string forged = frames.front();
  forged[forged.size() - 3] = forged[forged.size() - 3] == '0' ? '1' : '0';

  auto heap_in_use = [this] {
    // Restarted debounces leave cancelled timers in the fake scheduler; they are dropped first so
    // that its bookkeeping is not taken for growth of the client.
    scheduler_->discard_cancelled();
    return mallinfo2().uordblks;
  };
  const std::size_t before = heap_in_use();
  for (unsigned n = 0; n < kNotices; ++n) {
    socket->receive(frames[n]);
    // 0.2 s outlasts the debounce, so each of these steps lets one pull through.
    if (n % 100 == 0) scheduler_->advance(0.2);
  }
  scheduler_->advance(1);
  const std::size_t after_new = heap_in_use();
  // Each seen id is one hash node with its 64-character text; no frame, timer
  // or buffer is kept. 160 bytes an entry is a generous bound for that.
  const std::size_t grown = after_new - std::min(after_new, before);
  // Allows 10,000 * 160 bytes plus 256 KiB of slack, 1,862,144 bytes in all.
  EXPECT_LT(grown, kNotices * 160u + (256u << 10)) << grown;

  // Repeats and forgeries add nothing at all.
  for (unsigned n = 0; n < kNotices; ++n) {
    socket->receive(frames[n]);
    socket->receive(forged);
    if (n % 100 == 0) scheduler_->advance(0.2);
  }
  scheduler_->advance(1);
  const std::size_t after_repeats = heap_in_use();
  // 20,000 frames went in since the last measurement, so keeping even one byte for each would
  // exceed these 16,384 bytes.
  EXPECT_LT(after_repeats, after_new + (16u << 10)) << after_repeats - after_new;
  // 1 catch-up pull, 100 from the steps at n = 0, 100 … 9900, and 1 for the 99 notices after the
  // last step give 102. The second loop adds none.
  EXPECT_EQ(pulls_, 2 + kNotices / 100);  // the catch-up pull, one per batch, the last batch
}
#endif

}  // namespace
}  // namespace relay_client_test
}  // namespace quorin::core::sync
