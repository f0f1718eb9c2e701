// A scriptable NotifyRelayClient for controller tests: records what the
// controller asks of it, reports the state the test sets, and lets the test
// play the relay's two callbacks. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/sync/notify_relay_client.hpp"

namespace quorin::testing {

// Nothing here connects. The controller's calls only add to records, and the reported state moves
// only when a test calls change_state or writes the public atomics, so a start alone leaves
// state() at Stopped. Both callbacks are stored under the mutex but called outside it, on the
// thread of the test method that triggers them. A notification raised while no callback is set is
// dropped, not kept for later.
class FakeRelayClient final : public core::sync::NotifyRelayClient {
 public:
  core::sync::RelayClientState state() override { return current_state.load(); }
  bool unreachable() override { return current_unreachable.load(); }
  void start(const core::sync::RelayTarget& target) override {
    std::lock_guard lock(mutex);
    started_rooms.push_back(target.room_url.text);
  }
  void stop() override { ++stops; }
  void mark_known(const std::set<std::string>& change_names) override {
    std::lock_guard lock(mutex);
    known.insert(change_names.begin(), change_names.end());
  }
  // Keeps only the ids, in call order and with repeats: publishing a notice twice lists its id
  // twice, whereas mark_known merges repeats in a set.
  void publish(const std::vector<core::sync::Notice>& notices) override {
    std::lock_guard lock(mutex);
    for (const auto& notice : notices) published.push_back(notice.id);
  }
  void set_on_pull_requested(std::function<void()> callback) override {
    std::lock_guard lock(mutex);
    on_pull = std::move(callback);
  }
  void set_on_state_change(std::function<void(core::sync::RelayClientState)> callback) override {
    std::lock_guard lock(mutex);
    on_state = std::move(callback);
  }

  // The relay's side: a notice arrived, or the connection changed.
  void request_pull() {
    // The copy lets the callback run after the lock is released, so it can call publish or
    // mark_known, which take the same non-recursive mutex.
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex);
      callback = on_pull;
    }
    if (callback) callback();
  }
  void change_state(core::sync::RelayClientState next) {
    // Stored before the callback runs, so a callback that asks state() already sees the new value.
    current_state = next;
    std::function<void(core::sync::RelayClientState)> callback;
    {
      std::lock_guard lock(mutex);
      callback = on_state;
    }
    if (callback) callback(next);
  }

  std::vector<std::string> rooms() {
    std::lock_guard lock(mutex);
    return started_rooms;
  }
  std::set<std::string> known_ids() {
    std::lock_guard lock(mutex);
    return known;
  }
  std::vector<std::string> published_ids() {
    std::lock_guard lock(mutex);
    return published;
  }

  std::atomic<bool> current_unreachable{false};
  std::atomic<core::sync::RelayClientState> current_state{core::sync::RelayClientState::Stopped};
  std::atomic<int> stops{0};

 private:
  std::mutex mutex;
  std::vector<std::string> started_rooms;
  std::set<std::string> known;
  std::vector<std::string> published;
  std::function<void()> on_pull;
  std::function<void(core::sync::RelayClientState)> on_state;
};

}  // namespace quorin::testing
