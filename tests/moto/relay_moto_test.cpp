// Instant sync end to end: two controllers of one vault on moto's S3 server,
// each with a real relay client talking through the test relay, and polling
// kept off so that only the relay can bring a note from one to the other.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <functional>

#include "core/s3/default_s3_transport.hpp"
#include "core/sync/relay_client.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "platform/linux/websocket_notify_socket.hpp"
#include "platform/std_notify_scheduler.hpp"
#include "support/moto_bucket_test.hpp"
#include "support/run_task.hpp"
#include "support/sync_test_device.hpp"
#include "support/test_relay.hpp"
#include "support/watched_notify.hpp"

namespace quorin::desktop {
namespace relay_moto_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::sync::RelayClientState;
using quorin::testing::SyncTestDevice;

// Real time, except that sleeps of 3 s and more, which only the polling loop
// takes, never end: polling is off while the publish debounce and the waits
// for an idle cycle run as usual.
class PollingOffClock final : public SyncClock {
 public:
  TimePoint now() override { return Clock::now(); }
  Task<void> sleep_for(Duration duration) override {
    if (duration < 3s) return desktop::sleep_for(duration);
    return sleep_until_aborted();
  }

 private:
  static Task<void> sleep_until_aborted() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(Clock::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// Passes everything to the real client and notes when the controller
// published, how often the client asked for a pull and what its connections
// delivered.
class ObservedRelay final : public core::sync::NotifyRelayClient {
 public:
  ObservedRelay(std::shared_ptr<core::sync::RelayClient> inner,
                std::shared_ptr<quorin::testing::SocketCounts> socket_counts)
      : counts(std::move(socket_counts)), inner_(std::move(inner)) {}

  void set_on_state_change(StateCallback callback) override { inner_->set_on_state_change(std::move(callback)); }
  void set_on_pull_requested(PullCallback callback) override {
    inner_->set_on_pull_requested([this, callback = std::move(callback)] {
      ++pulls;
      if (callback) callback();
    });
  }
  void start(const core::sync::RelayTarget& target) override { inner_->start(target); }
  void stop() override { inner_->stop(); }
  RelayClientState state() override { return inner_->state(); }
  void publish(const std::vector<core::sync::Notice>& notices) override {
    published_at = Clock::now().time_since_epoch().count();
    published += static_cast<int>(notices.size());
    inner_->publish(notices);
  }
  void mark_known(const std::set<std::string>& change_ids) override { inner_->mark_known(change_ids); }

  std::atomic<int> pulls{0};
  std::atomic<int> published{0};
  std::atomic<Clock::rep> published_at{0};
  const std::shared_ptr<quorin::testing::SocketCounts> counts;

 private:
  std::shared_ptr<core::sync::RelayClient> inner_;
};

core::Note note_titled(const std::string& id, const std::string& title, std::int64_t updated) {
  core::Note note;
  note.id = id;
  note.title = title;
  note.body = "<p>" + title + "</p>";
  note.created = 1'700'000'000'000;
  note.updated = updated;
  return note;
}

bool holds_title(SyncTestDevice& device, const std::string& title) {
  for (const auto& note : device.vault_file_state().notes) {
    if (note.title == title) return true;
  }
  return false;
}

class RelayMotoTest : public quorin::testing::MotoFixture {
 protected:
  void SetUp() override {
    MotoFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->create_bucket("quorin-relay"));
    auto relay = quorin::testing::TestRelay::start({});
    ASSERT_TRUE(relay) << "the test relay did not start (npm ci in tests/relay?)";
    relay_.emplace(std::move(*relay));
  }
  void TearDown() override {
    devices_.clear();
    runtime_.shutdown();
    EXPECT_TRUE(quorin::testing::wait_until([] { return platform::live_notify_socket_threads() == 0; }));
  }

  SyncTestDevice& add_device(const std::shared_ptr<ObservedRelay>& relay) {
    core::sync::S3SyncConfig config = server_->config("quorin-relay", "notes");
    config.notify_url = relay_->url();
    devices_.push_back(std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{transport_, config, server_->secret_access_key(), clock_, relay}));
    connect_relay_callbacks(devices_.back()->shared());
    return *devices_.back();
  }
  std::shared_ptr<ObservedRelay> relay_client() {
    auto counts = std::make_shared<quorin::testing::SocketCounts>();
    return std::make_shared<ObservedRelay>(
        core::sync::RelayClient::create(scheduler_, quorin::testing::counted_factory(socket_factory_, counts),
                                        [] { return 0.5; }),
        counts);
  }
  // Waits until `handled` holds, no pull is pending in a relay client and
  // both devices are idle: what has happened so far has had its effect.
  bool settled_after(const std::function<bool()>& handled) {
    return quorin::testing::wait_until(
        [&] {
          if (!handled() || !scheduler_->quiet()) return false;
          for (auto& device : devices_) {
            if (!device->idle()) return false;
          }
          return scheduler_->quiet();
        },
        30s);
  }

  Runtime runtime_{3, 3};
  std::shared_ptr<PollingOffClock> clock_ = std::make_shared<PollingOffClock>();
  std::shared_ptr<core::s3::DefaultS3Transport> transport_ = std::make_shared<core::s3::DefaultS3Transport>();
  std::shared_ptr<quorin::testing::WatchedScheduler> scheduler_ =
      std::make_shared<quorin::testing::WatchedScheduler>(platform::StdNotifyScheduler::create());
  core::sync::NotifySocketFactory socket_factory_ = platform::websocket_socket_factory();
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_ = *core::NotebookVault::new_without_recovery_backup(
      core::to_compact_json(
          core::NotebookState{{note_titled("first", "First", 1'700'000'000'000)}, "updated", std::nullopt})
          .span(),
      key_);
  std::optional<quorin::testing::TestRelay> relay_;
  std::vector<std::unique_ptr<SyncTestDevice>> devices_;
};

TEST_F(RelayMotoTest, ANoteSavedOnOneDeviceReachesTheOtherThroughTheRelay) {
  auto relay_a = relay_client();
  auto relay_b = relay_client();
  SyncTestDevice& a = add_device(relay_a);
  SyncTestDevice& b = add_device(relay_b);
  // Both bind the vault to the bucket before the relay runs.
  ASSERT_TRUE(a.cycle(runtime_, true, true, false));
  ASSERT_TRUE(b.cycle(runtime_, true, true, false));

  // Focus starts the relay (and a pull each); wait for the catch-up pulls to settle.
  a.controller().set_window_focused(true);
  b.controller().set_window_focused(true);
  ASSERT_TRUE(quorin::testing::wait_until([&] {
    return relay_a->state() == RelayClientState::Connected && relay_b->state() == RelayClientState::Connected &&
           relay_a->pulls == 1 && relay_b->pulls == 1;
  }));
  ASSERT_TRUE(settled_after([] { return true; }));
  const int b_pulls_before = relay_b->pulls;
  ASSERT_FALSE(holds_title(b, "Edited on A"));

  // B's page takes what a background pull brings, as a page without open edits does.
  {
    std::lock_guard lock(b.editor().mutex);
    b.editor().background_answers.assign(3, BackgroundApplyOutcome{BackgroundApplyOutcome::Kind::Applied, ""});
  }
  const auto saved = Clock::now();
  a.save(note_titled("first", "Edited on A", 1'700'000'060'000));
  ASSERT_TRUE(a.saves_written(runtime_)) << a.editor().last_status();
  ASSERT_TRUE(quorin::testing::wait_until([&] { return holds_title(b, "Edited on A"); }, 15s))
      << "A published " << relay_a->published << " notices, B asked for " << relay_b->pulls
      << " pulls; B: " << b.editor().last_status() << " / " << b.vault_file_state().notes[0].title;
  const auto arrived = Clock::now();
  ASSERT_GT(relay_a->published, 0);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
      arrived - Clock::time_point(Clock::duration(relay_a->published_at.load())));
  std::printf("A's upload announced to the note in B's vault: %lld ms; from the save on A: %lld ms\n",
              static_cast<long long>(delay.count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - saved).count()));

  // Both have handled every notice published (the relay sends each back to
  // its sender too), and what they caused is over.
  ASSERT_TRUE(settled_after([&] {
    const int published = relay_a->published + relay_b->published;
    return relay_a->counts->texts >= published && relay_b->counts->texts >= published;
  }));
  EXPECT_EQ(relay_b->pulls, b_pulls_before + 1);  // one notice, one pull
  EXPECT_EQ(relay_a->pulls, 1);                   // its own notice came back: no pull
}

// A fresh checkpoint is announced like a change: the other device moves to
// it through the relay alone, long before a poll would have come.
TEST_F(RelayMotoTest, AFreshCheckpointReachesTheOtherDeviceThroughTheRelay) {
  auto relay_a = relay_client();
  auto relay_b = relay_client();
  SyncTestDevice& a = add_device(relay_a);
  SyncTestDevice& b = add_device(relay_b);
  ASSERT_TRUE(a.cycle(runtime_, true, true, false));
  ASSERT_TRUE(b.cycle(runtime_, true, true, false));
  a.controller().set_window_focused(true);
  b.controller().set_window_focused(true);
  ASSERT_TRUE(quorin::testing::wait_until([&] {
    return relay_a->state() == RelayClientState::Connected && relay_b->state() == RelayClientState::Connected &&
           relay_a->pulls == 1 && relay_b->pulls == 1;
  }));
  ASSERT_TRUE(settled_after([] { return true; }));
  {
    std::lock_guard lock(b.editor().mutex);
    b.editor().background_answers.assign(3, BackgroundApplyOutcome{BackgroundApplyOutcome::Kind::Applied, ""});
  }

  quorin::testing::run_task(runtime_, sync_driver(a.controller()).publish_fresh_checkpoint_interactive());
  const auto on_a = a.vault_file_state();
  ASSERT_TRUE(on_a.sync && on_a.sync->epoch) << a.editor().last_status();
  const std::string epoch = *on_a.sync->epoch;
  ASSERT_TRUE(quorin::testing::wait_until(
      [&] {
        const auto on_b = b.vault_file_state();
        return on_b.sync && on_b.sync->epoch == epoch;
      },
      15s))
      << "A published " << relay_a->published << " notices, B asked for " << relay_b->pulls
      << " pulls; B: " << b.editor().last_status();
  EXPECT_EQ(relay_b->pulls, 2);
}

}  // namespace
}  // namespace relay_moto_test
}  // namespace quorin::desktop
