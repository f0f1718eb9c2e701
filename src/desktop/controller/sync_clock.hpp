// SyncClock: the time source of the sync driver (the publish debounce, the
// polling loop, the activity time that picks the polling interval, the wait
// for an idle cycle). The production clock is the monotonic clock with the
// runtime's timers; tests hand in a clock they move by hand.
//
// Implementations are shared by every task of the controller and must be
// thread-safe. sleep_for ends with the operation-aborted error when its task
// is aborted, like the runtime's own sleep.
#pragma once

#include <chrono>
#include <memory>

#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

class SyncClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~SyncClock() = default;
  [[nodiscard]] virtual TimePoint now() = 0;
  virtual Task<void> sleep_for(Duration duration) = 0;
};

// std::chrono::steady_clock and the runtime's timers.
class SteadySyncClock final : public SyncClock {
 public:
  [[nodiscard]] TimePoint now() override { return std::chrono::steady_clock::now(); }
  Task<void> sleep_for(Duration duration) override { return desktop::sleep_for(duration); }
};

}  // namespace quorin::desktop
