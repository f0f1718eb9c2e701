// Lets relay tests wait until the relay client's work is over instead of
// sleeping: a scheduler that passes tasks on to a real one and knows which
// short timers (the pull debounce) are still to run, and a socket factory
// that counts the messages and closes each connection delivered, after the
// client has handled them.
//
// Thread rules: every member may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/notify_transport.hpp"

namespace quorin::testing {

class WatchedScheduler final : public core::sync::NotifyScheduler {
 public:
  // Timers this short are the client's own reactions (the pull debounce);
  // the reconnect back-off and the keep-alive are longer.
  static constexpr double kShortSecs = 0.5;

  explicit WatchedScheduler(std::shared_ptr<core::sync::NotifyScheduler> inner) : inner_(std::move(inner)) {}

  double now_secs() override { return inner_->now_secs(); }

  std::shared_ptr<core::sync::NotifyTimerHandle> schedule(double delay_secs, std::function<void()> task) override {
    if (!(delay_secs < kShortSecs)) return inner_->schedule(delay_secs, std::move(task));
    auto entry = std::make_shared<Entry>();
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(entry);
    }
    auto handle = inner_->schedule(delay_secs, [entry, task = std::move(task)] {
      task();
      entry->done = true;
    });
    std::lock_guard lock(mutex_);
    entry->handle = handle;
    return handle;
  }

  // True when every short timer has run (its task returned) or was cancelled.
  [[nodiscard]] bool quiet() {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const std::shared_ptr<Entry>& entry) {
      return entry->done || (entry->handle && entry->handle->is_cancelled());
    });
    return entries_.empty();
  }

 private:
  struct Entry {
    // Guarded by the scheduler's mutex_; empty until the inner scheduler answered.
    std::shared_ptr<core::sync::NotifyTimerHandle> handle;
    std::atomic<bool> done{false};
  };

  const std::shared_ptr<core::sync::NotifyScheduler> inner_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
};

// What the connections of one client delivered, counted after the client's
// own handler returned.
struct SocketCounts {
  std::atomic<int> texts{0};
  std::atomic<int> closes{0};
};

inline core::sync::NotifySocketFactory counted_factory(core::sync::NotifySocketFactory inner,
                                                       std::shared_ptr<SocketCounts> counts) {
  return [inner = std::move(inner), counts = std::move(counts)](const core::sync::RelayUrl& room_url,
                                                                core::sync::NotifySocketEvents events) {
    core::sync::NotifySocketEvents counted;
    counted.opened = std::move(events.opened);
    counted.text = [counts, text = std::move(events.text)](std::string message) {
      if (text) text(std::move(message));
      ++counts->texts;
    };
    counted.closed = [counts, closed = std::move(events.closed)] {
      if (closed) closed();
      ++counts->closes;
    };
    return inner(room_url, std::move(counted));
  };
}

}  // namespace quorin::testing
