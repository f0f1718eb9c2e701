#include "platform/std_notify_scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <system_error>
#include <vector>

#include "platform/linux/thread_name.hpp"

namespace quorin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using core::sync::NotifyTimerHandle;

constexpr const char* kThreadName = "quorin-notify-scheduler";  // the kernel keeps the first 15 bytes
// Longer delays are cut to this, so the due time cannot overflow the clock.
constexpr double kLongestDelaySecs = 100.0 * 365 * 24 * 3600;

struct ScheduledTask {
  Clock::time_point due;
  std::uint64_t seq = 0;
  std::shared_ptr<NotifyTimerHandle> handle;
  std::function<void()> task;
};

// Orders the heap so that its top is the earliest due, then the first scheduled.
struct LaterFirst {
  bool operator()(const ScheduledTask& a, const ScheduledTask& b) const {
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
  }
};

Clock::duration duration_of(double delay_secs) {
  const double secs = std::isnan(delay_secs) ? 0.0 : std::clamp(delay_secs, 0.0, kLongestDelaySecs);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

}  // namespace

struct StdNotifyScheduler::Shared {
  std::mutex mutex;
  std::condition_variable wakeup;
  // Guarded by mutex.
  std::priority_queue<ScheduledTask, std::vector<ScheduledTask>, LaterFirst> heap;
  std::uint64_t next_seq = 0;
  bool shutdown = false;
};

namespace {

// Drops cancelled entries from the top of the heap.
void drop_cancelled_front(StdNotifyScheduler::Shared& shared) {
  while (!shared.heap.empty() && shared.heap.top().handle->is_cancelled()) shared.heap.pop();
}

void run_timer_thread(const std::shared_ptr<StdNotifyScheduler::Shared>& shared) {
  name_current_thread(kThreadName);
  std::unique_lock lock(shared->mutex);
  while (!shared->shutdown) {
    drop_cancelled_front(*shared);
    if (shared->heap.empty()) {
      shared->wakeup.wait(lock);
      continue;
    }
    const Clock::time_point due = shared->heap.top().due;
    if (due > Clock::now()) {
      shared->wakeup.wait_until(lock, due);
      continue;
    }
    // priority_queue::top is const; the entry is moved out before pop.
    ScheduledTask entry = std::move(const_cast<ScheduledTask&>(shared->heap.top()));
    shared->heap.pop();
    if (entry.handle->is_cancelled()) continue;
    lock.unlock();
    entry.task();
    entry.task = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}

}  // namespace

StdNotifyScheduler::StdNotifyScheduler() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<StdNotifyScheduler> StdNotifyScheduler::create() {
  std::shared_ptr<StdNotifyScheduler> scheduler(new StdNotifyScheduler());
  try {
    scheduler->thread_ = std::thread([shared = scheduler->shared_] { run_timer_thread(shared); });
  } catch (const std::system_error&) {
    // No thread: tasks are accepted and never run; the relay falls back to polling.
  }
  return scheduler;
}

StdNotifyScheduler::~StdNotifyScheduler() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shutdown = true;
  }
  shared_->wakeup.notify_all();
  if (!thread_.joinable()) return;
  // A task that held the last reference releases the scheduler on the timer
  // thread itself, which cannot wait for its own end.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

double StdNotifyScheduler::now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0.0;
  return std::chrono::duration<double>(since_epoch).count();
}

std::shared_ptr<NotifyTimerHandle> StdNotifyScheduler::schedule(double delay_secs, std::function<void()> task) {
  auto handle = std::make_shared<NotifyTimerHandle>();
  const Clock::time_point due = Clock::now() + duration_of(delay_secs);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shutdown) return handle;  // the task is released unrun on return
    shared_->heap.push(ScheduledTask{due, shared_->next_seq++, handle, std::move(task)});
  }
  shared_->wakeup.notify_all();
  return handle;
}

}  // namespace quorin::platform
