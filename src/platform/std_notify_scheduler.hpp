// StdNotifyScheduler: the relay client's timer service. One thread,
// "quorin-notify-scheduler", runs scheduled tasks one at a time from a
// priority queue ordered by due time (then by order of scheduling), sleeping
// on a condition variable until the earliest is due or a new one arrives.
//
// Thread rules: `schedule` and `now_secs` may be called from any thread, also
// from a task on the timer thread. Tasks run with the queue unlocked, so a
// task may schedule more. Releasing the scheduler stops the thread after its
// current task and waits for it (unless released on the timer thread itself);
// tasks still queued, or scheduled afterwards, are dropped unrun.
#pragma once

#include <memory>
#include <thread>

#include "core/sync/notify_transport.hpp"

namespace quorin::platform {

class StdNotifyScheduler final : public core::sync::NotifyScheduler {
 public:
  // Starts the timer thread. Without it (the thread could not be started)
  // tasks are accepted and never run.
  [[nodiscard]] static std::shared_ptr<StdNotifyScheduler> create();
  ~StdNotifyScheduler() override;
  StdNotifyScheduler(const StdNotifyScheduler&) = delete;
  StdNotifyScheduler& operator=(const StdNotifyScheduler&) = delete;

  // The system wall clock, independent of the monotonic clock that times tasks.
  [[nodiscard]] double now_secs() override;
  [[nodiscard]] std::shared_ptr<core::sync::NotifyTimerHandle> schedule(double delay_secs,
                                                                        std::function<void()> task) override;

  struct Shared;

 private:
  StdNotifyScheduler();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quorin::platform
