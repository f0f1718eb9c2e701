// Relay clients with the real timer thread and WebSocket connections, talking
// through the test relay on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>

#include "core/hex.hpp"
#include "core/sync/relay_client.hpp"
#include "platform/linux/websocket_notify_socket.hpp"
#include "platform/relay_fixture.hpp"
#include "platform/std_notify_scheduler.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"
#include "support/watched_notify.hpp"

namespace quorin::platform {
namespace relay_live_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::sync::Notice;
using core::sync::NotifyRelay;
using core::sync::RelayClient;
using core::sync::RelayClientState;
using core::sync::RelayTarget;
using quorin::testing::TestCertificates;
using quorin::testing::TestRelay;
using quorin::testing::wait_until;
using quorin::testing::WatchedScheduler;

const core::VaultKey kKey =
    *core::VaultKey::from_bytes(*core::hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
const core::Uuid kVaultId = *core::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

std::string change_id(unsigned n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n);
  return text;
}

// One device of the vault: a relay client that counts its pull requests and
// what its connections delivered.
class Device {
 public:
  Device(const std::shared_ptr<WatchedScheduler>& scheduler, const core::sync::NotifySocketFactory& factory)
      : client_(
            RelayClient::create(scheduler, quorin::testing::counted_factory(factory, counts_), [] { return 0.5; })) {
    client_->set_on_pull_requested([this] {
      std::lock_guard lock(mutex_);
      pull_times_.push_back(Clock::now());
    });
  }
  ~Device() { client_->stop(); }

  void start(const std::string& relay_url) {
    client_->start(*RelayTarget::create(*NotifyRelay::validated_relay_url(relay_url), kVaultId, kKey));
  }
  [[nodiscard]] bool connected() { return client_->state() == RelayClientState::Connected; }
  [[nodiscard]] std::size_t pulls() {
    std::lock_guard lock(mutex_);
    return pull_times_.size();
  }
  [[nodiscard]] Clock::time_point last_pull() {
    std::lock_guard lock(mutex_);
    return pull_times_.back();
  }
  // Messages the client has handled, and connections that ended or failed to open.
  [[nodiscard]] int texts() const { return counts_->texts; }
  [[nodiscard]] int closes() const { return counts_->closes; }
  RelayClient& client() { return *client_; }

 private:
  std::shared_ptr<quorin::testing::SocketCounts> counts_ = std::make_shared<quorin::testing::SocketCounts>();
  std::shared_ptr<RelayClient> client_;
  std::mutex mutex_;
  std::vector<Clock::time_point> pull_times_;
};

class RelayLiveTest : public RelayFixture {
 protected:
  void TearDown() override {
    devices_.clear();
    RelayFixture::TearDown();
  }

  Device& add_device(const core::sync::NotifySocketFactory& factory) {
    devices_.push_back(std::make_unique<Device>(scheduler_, factory));
    return *devices_.back();
  }
  // Waits until every device is connected and has had its catch-up pull.
  bool all_settled() {
    return wait_until(
        [&] {
          for (auto& device : devices_) {
            if (!device->connected() || device->pulls() < 1) return false;
          }
          return true;
        },
        30s);
  }
  // Waits until `handled` holds and no pull is still pending: what the
  // messages handled so far could cause has happened.
  bool settled_after(const std::function<bool()>& handled) {
    return wait_until([&] { return handled() && scheduler_->quiet(); }, 30s);
  }

  std::shared_ptr<WatchedScheduler> scheduler_ = std::make_shared<WatchedScheduler>(StdNotifyScheduler::create());
  std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(RelayLiveTest, AnUploadMakesTheOtherDevicePullOnceAndNotTheUploader) {
  Device& a = add_device(factory_);
  Device& b = add_device(factory_);
  a.start(relay_->url());
  b.start(relay_->url());
  ASSERT_TRUE(all_settled());
  ASSERT_TRUE(settled_after([] { return true; }));
  ASSERT_EQ(a.pulls(), 1u);
  ASSERT_EQ(b.pulls(), 1u);

  const auto published = Clock::now();
  a.client().publish({Notice{change_id(1)}});
  ASSERT_TRUE(wait_until([&] { return b.pulls() == 2; }));
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(b.last_pull() - published);
  std::printf("notice to pull request: %lld ms (0.15 s of it the debounce)\n", static_cast<long long>(delay.count()));
  EXPECT_GE(delay, 150ms);

  // The relay sends the notice back to its sender too; once both have handled it:
  ASSERT_TRUE(settled_after([&] { return a.texts() >= 1 && b.texts() >= 1; }));
  EXPECT_EQ(a.pulls(), 1u);  // its own notice came back from the relay: no pull
  EXPECT_EQ(b.pulls(), 2u);
}

TEST_F(RelayLiveTest, OnlyAuthenticFreshFramesThroughTheRelayPullAndRepeatsPullOnce) {
  Device& b = add_device(factory_);
  b.start(relay_->url());
  ASSERT_TRUE(all_settled());

  // A raw connection into the room stands for a forger and a repeating relay.
  std::atomic<bool> open{false};
  const auto room_url = RelayTarget::create(*NotifyRelay::validated_relay_url(relay_->url()), kVaultId, kKey)->room_url;
  auto raw = factory_(room_url, {.opened = [&] { open = true; }, .text = [](std::string) {}, .closed = [] {}});
  ASSERT_TRUE(wait_until([&] { return open.load(); }));
  const core::sync::NotifyKey key = NotifyRelay::notify_key(kKey, kVaultId);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::string forged = NotifyRelay::encode_frame(Notice{change_id(1)}, now_ms(), key);
  forged[forged.size() - 3] = forged[forged.size() - 3] == '0' ? '1' : '0';
  std::string oversized = NotifyRelay::encode_frame(Notice{change_id(2)}, now_ms(), key);
  oversized.insert(oversized.size() - 1, std::string(900, ' ') + R"(,"pad":")" + std::string(100, 'p') + "\"");
  const std::string kBad[] = {
      forged,
      NotifyRelay::encode_frame(Notice{change_id(3)}, now_ms() - 301'000, key),
      NotifyRelay::encode_frame(Notice{change_id(4)}, now_ms(), NotifyRelay::notify_key(kKey, core::Uuid())),
      oversized,
      R"({"v":1,"type":"obj","kind":"change","id":")" + change_id(5) + "\"",
      "not json",
  };
  for (const auto& text : kBad) raw->send(text);
  const int bad = static_cast<int>(std::size(kBad));
  ASSERT_TRUE(settled_after([&] { return b.texts() >= bad; })) << b.texts();
  EXPECT_EQ(b.pulls(), 1u);

  // Each repeat comes after the pull of the first has happened.
  const std::string good = NotifyRelay::encode_frame(Notice{change_id(6)}, now_ms(), key);
  for (int i = 0; i < 3; ++i) {
    raw->send(good);
    ASSERT_TRUE(settled_after([&] { return b.texts() >= bad + i + 1; })) << i;
    EXPECT_EQ(b.pulls(), 2u) << i;
  }
  raw->close();
}

TEST_F(RelayLiveTest, BothDevicesReconnectWhenTheRelayComesBack) {
  Device& a = add_device(factory_);
  Device& b = add_device(factory_);
  a.start(relay_->url());
  b.start(relay_->url());
  ASSERT_TRUE(all_settled());
  const std::string url = relay_->url();

  relay_->kill();
  ASSERT_TRUE(wait_until([&] { return !a.connected() && !b.connected(); }));
  EXPECT_EQ(a.client().state(), RelayClientState::Connecting);
  // At least one attempt finds nothing: a second close for each.
  ASSERT_TRUE(wait_until([&] { return a.closes() >= 2 && b.closes() >= 2; }, 30s));
  ASSERT_TRUE(relay_->restart());

  // Back-off after failed attempts: 1, 2, 4 s; the devices are back well within that.
  ASSERT_TRUE(wait_until([&] { return a.connected() && b.connected(); }, 15s));
  // Each new connection catches up with one pull, and notices flow again.
  ASSERT_TRUE(wait_until([&] { return a.pulls() == 2 && b.pulls() == 2; }));
  a.client().publish({Notice{change_id(9)}});
  ASSERT_TRUE(wait_until([&] { return b.pulls() == 3; }));
  EXPECT_EQ(url, relay_->url());
}

TEST_F(RelayLiveTest, FiftyDevicesInOneRoomPullOnceEachForOneUpload) {
  constexpr std::size_t kDevices = 50;
  for (std::size_t i = 0; i < kDevices; ++i) add_device(factory_).start(relay_->url());
  ASSERT_TRUE(all_settled());
  ASSERT_TRUE(settled_after([] { return true; }));
  for (auto& device : devices_) ASSERT_EQ(device->pulls(), 1u);

  devices_[0]->client().publish({Notice{change_id(42)}});
  ASSERT_TRUE(wait_until(
      [&] {
        std::size_t pulled = 0;
        for (std::size_t i = 1; i < kDevices; ++i) pulled += devices_[i]->pulls() - 1;
        return pulled == kDevices - 1;
      },
      30s));
  // Every device, the sender too, has handled the notice.
  ASSERT_TRUE(settled_after(
      [&] { return std::ranges::all_of(devices_, [](const auto& device) { return device->texts() >= 1; }); }));
  std::size_t pulls = 0;
  for (std::size_t i = 1; i < kDevices; ++i) {
    EXPECT_EQ(devices_[i]->pulls(), 2u) << i;
    pulls += devices_[i]->pulls() - 1;
  }
  EXPECT_EQ(pulls, kDevices - 1);
  EXPECT_EQ(devices_[0]->pulls(), 1u);
}

TEST_F(RelayLiveTest, ATlsRelayIsUsedOnlyWhenItsCertificateIsTrusted) {
  quorin::testing::TempDir folder;
  auto certificates = TestCertificates::make(folder.path());
  ASSERT_TRUE(certificates);
  auto tls_relay = TestRelay::start({.tls = &*certificates});
  ASSERT_TRUE(tls_relay);
  const std::string url = tls_relay->url("wss", "localhost");

  Device& untrusting = add_device(factory_);
  ::setenv("SSL_CERT_FILE", certificates->ca.c_str(), 1);
  auto trusting_factory = websocket_socket_factory();
  ::unsetenv("SSL_CERT_FILE");
  Device& trusting_a = add_device(trusting_factory);
  Device& trusting_b = add_device(trusting_factory);
  untrusting.start(url);
  trusting_a.start(url);
  trusting_b.start(url);
  // Connected, and past the catch-up pull, which would absorb the notice's.
  ASSERT_TRUE(wait_until([&] { return trusting_a.pulls() == 1 && trusting_b.pulls() == 1; }));
  EXPECT_TRUE(trusting_a.connected() && trusting_b.connected());
  trusting_a.client().publish({Notice{change_id(7)}});
  ASSERT_TRUE(wait_until([&] { return trusting_b.pulls() == 2; }));
  // The untrusting one has failed and retried: two connections refused.
  ASSERT_TRUE(wait_until([&] { return untrusting.closes() >= 2; }, 30s));
  EXPECT_EQ(untrusting.client().state(), RelayClientState::Connecting);
  EXPECT_EQ(untrusting.pulls(), 0u);
}

}  // namespace
}  // namespace relay_live_test
}  // namespace quorin::platform
