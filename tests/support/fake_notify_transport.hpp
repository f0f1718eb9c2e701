// Fakes of the relay client's platform services: a scheduler with a manual
// clock whose tasks run only when the test advances time, and a socket factory
// whose connections the test opens, feeds and closes by hand.
//
// Both may be called from any thread; tasks and socket events run on the
// thread that advances the clock or drives the socket, with no lock held.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/notify_transport.hpp"

namespace quorin::testing {

class FakeNotifyScheduler final : public core::sync::NotifyScheduler {
 public:
  explicit FakeNotifyScheduler(double start_secs = 1'700'000'000.0) : now_(start_secs) {}

  double now_secs() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::shared_ptr<core::sync::NotifyTimerHandle> schedule(double delay_secs, std::function<void()> task) override {
    auto handle = std::make_shared<core::sync::NotifyTimerHandle>();
    std::lock_guard lock(mutex_);
    const double delay = std::isnan(delay_secs) ? 0.0 : std::max(delay_secs, 0.0);
    tasks_.emplace(Key{now_ + delay, next_seq_++}, Entry{handle, std::move(task), delay});
    return handle;
  }

  // Moves the clock forward by `secs`, running every task that falls due on
  // the way at its own due time, in order.
  void advance(double secs) {
    double until = 0;
    {
      std::lock_guard lock(mutex_);
      until = now_ + secs;
    }
    while (true) {
      Entry entry;
      {
        std::lock_guard lock(mutex_);
        auto first = tasks_.begin();
        if (first == tasks_.end() || first->first.due > until) {
          now_ = until;
          return;
        }
        now_ = std::max(now_, first->first.due);
        entry = std::move(first->second);
        tasks_.erase(first);
      }
      if (!entry.handle->is_cancelled()) entry.task();
    }
  }

  // Tasks that are scheduled and not cancelled.
  [[nodiscard]] std::size_t pending() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        tasks_.begin(), tasks_.end(), [](const auto& item) { return !item.second.handle->is_cancelled(); }));
  }
  // Delays of the live tasks, in due order.
  [[nodiscard]] std::vector<double> pending_delays() {
    std::lock_guard lock(mutex_);
    std::vector<double> delays;
    for (const auto& [key, entry] : tasks_) {
      if (!entry.handle->is_cancelled()) delays.push_back(entry.delay);
    }
    return delays;
  }
  // Drops cancelled tasks, as a real timer thread does when it reaches them.
  void discard_cancelled() {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const auto& item) { return item.second.handle->is_cancelled(); });
  }

 private:
  struct Key {
    double due;
    std::uint64_t seq;
    bool operator<(const Key& other) const { return due != other.due ? due < other.due : seq < other.seq; }
  };
  struct Entry {
    std::shared_ptr<core::sync::NotifyTimerHandle> handle;
    std::function<void()> task;
    double delay = 0;
  };

  std::mutex mutex_;
  double now_;  // guarded by mutex_
  std::uint64_t next_seq_ = 0;
  std::map<Key, Entry> tasks_;
};

// One connection made by FakeSocketFactory.
class FakeNotifySocket final : public core::sync::NotifySocket {
 public:
  FakeNotifySocket(std::string url, core::sync::NotifySocketEvents events)
      : url_(std::move(url)), events_(std::move(events)) {}

  void send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (!closed_) sent_.push_back(std::move(text));
  }
  void close() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      hook = std::exchange(on_close, nullptr);
    }
    if (hook) hook();
  }
  // Runs once, on the first close, on the closing thread (set before use).
  std::function<void()> on_close;

  // The connection's events, as its thread would deliver them; nothing once
  // the client has closed the socket, as the real socket promises.
  void open() {
    if (!is_closed()) events_.opened();
  }
  void receive(std::string text) {
    if (!is_closed()) events_.text(std::move(text));
  }
  void drop() {
    if (!is_closed()) events_.closed();
  }
  // Delivers an event even after close: a late event of a superseded connection.
  core::sync::NotifySocketEvents& raw_events() { return events_; }

  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  [[nodiscard]] std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  const std::string url_;
  core::sync::NotifySocketEvents events_;
  std::mutex mutex_;
  bool closed_ = false;  // guarded by mutex_
  std::vector<std::string> sent_;
};

class FakeSocketFactory {
 public:
  core::sync::NotifySocketFactory factory() {
    return [this](const core::sync::RelayUrl& url, core::sync::NotifySocketEvents events) {
      auto socket = std::make_shared<FakeNotifySocket>(url.text, std::move(events));
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      return socket;
    };
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sockets_.clear();
  }
  [[nodiscard]] std::size_t count() {
    std::lock_guard lock(mutex_);
    return sockets_.size();
  }
  [[nodiscard]] std::shared_ptr<FakeNotifySocket> last() {
    std::lock_guard lock(mutex_);
    return sockets_.empty() ? nullptr : sockets_.back();
  }
  [[nodiscard]] std::shared_ptr<FakeNotifySocket> at(std::size_t index) {
    std::lock_guard lock(mutex_);
    return sockets_.at(index);
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeNotifySocket>> sockets_;
};

}  // namespace quorin::testing
