// A SyncClock that moves only when the test says so: sleeps wake when
// advance() passes their deadline, in deadline order. Lets tests of the
// debounce, the polling loop and the idle wait run without waiting real time.
// Thread-safe.
#pragma once

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/controller/sync_clock.hpp"
#include "desktop/runtime/one_shot.hpp"

namespace quorin::testing {

class ManualSyncClock final : public desktop::SyncClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  desktop::Task<void> sleep_for(Duration duration) override {
    // Counts the sleep as ended however it ends: woken, aborted or destroyed.
    struct Ending {
      ManualSyncClock* clock;
      ~Ending() { clock->sleep_ended(); }
    } ending{this};
    auto [sender, receiver] = desktop::make_one_shot<bool>();
    {
      std::lock_guard lock(mutex_);
      sleepers_.emplace(std::make_pair(now_ + duration, next_++), std::move(sender));
      durations_.push_back(duration);
      ++sleeps_started_;
    }
    changed_.notify_all();
    std::optional<bool> woke = co_await receiver.receive();
    auto cancellation = co_await desktop::asio::this_coro::cancellation_state;
    // An aborted task ends here, as it would in the runtime's own timer.
    if (!woke || cancellation.cancelled() != desktop::asio::cancellation_type::none) {
      throw boost::system::system_error(desktop::asio::error::operation_aborted);
    }
  }

  // Moves the time on and wakes every sleep whose deadline has come; answers
  // how many it woke (an aborted sleep's wake is not counted).
  std::size_t advance(Duration step) {
    std::vector<desktop::OneShotSender<bool>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      while (!sleepers_.empty() && sleepers_.begin()->first.first <= now_) {
        due.push_back(std::move(sleepers_.begin()->second));
        sleepers_.erase(sleepers_.begin());
      }
    }
    std::size_t woken = 0;
    for (auto& sender : due) woken += sender.send(true) ? 1 : 0;
    return woken;
  }

  // How many sleeps have begun so far (aborted ones included).
  std::uint64_t sleeps_started() {
    std::lock_guard lock(mutex_);
    return sleeps_started_;
  }
  // The duration of every sleep begun so far, in order.
  std::vector<Duration> durations() {
    std::lock_guard lock(mutex_);
    return durations_;
  }
  // Waits (in real time, at most 10 s) until `count` sleeps have begun.
  bool wait_for_sleeps(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_started_ >= count; });
  }
  // Waits (in real time, at most 30 s) until exactly `count` sleeps begun
  // have not ended (woken, aborted or destroyed): with 0, whatever an advance
  // woke has gone past its sleep and no loop still sleeps on this clock.
  bool wait_for_live_sleeps(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_started_ - sleeps_ended_ == count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{std::chrono::hours(1000)};
  std::uint64_t next_ = 0;
  std::uint64_t sleeps_started_ = 0;
  std::uint64_t sleeps_ended_ = 0;
  std::vector<Duration> durations_;
  std::map<std::pair<TimePoint, std::uint64_t>, desktop::OneShotSender<bool>> sleepers_;

  void sleep_ended() {
    {
      std::lock_guard lock(mutex_);
      ++sleeps_ended_;
    }
    changed_.notify_all();
  }
};

}  // namespace quorin::testing
