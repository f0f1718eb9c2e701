// PinBackoff: the growing lock-out that slows down PIN guessing at the login
// dialog. Failed attempts are counted until a successful unlock; from the
// fifth failure on, each failure locks PIN attempts for 1, 2, 4, 8, 16 and
// then 30 seconds. It lives in memory only, so every process starts unlocked.
//
// Thread-safe: one small mutex of its own, held only for the few instructions
// that read or change the two fields; the clock is read under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quorin::desktop::vault_flows {

// The monotonic clock the back-off reads; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Failures that pass without a lock-out.
inline constexpr std::uint32_t kFreePinFailures = 4;
// The longest lock-out, in seconds.
inline constexpr std::int64_t kMaxPinLockoutSeconds = 30;

class PinBackoff {
 public:
  // An empty clock means std::chrono::steady_clock.
  explicit PinBackoff(MonotonicClock clock = {});

  // The whole seconds (rounded down, at least 1) until PIN attempts are
  // accepted again, or nothing when no lock-out lies in the future.
  [[nodiscard]] std::optional<std::int64_t> remaining_lockout_seconds();
  // Counts one failed attempt (saturating) and, from the fifth on, sets a new
  // deadline from now, replacing any earlier one.
  void record_failure();
  // A successful unlock: no failures, no deadline.
  void reset();
  [[nodiscard]] std::uint32_t failed_attempts();

  // The lock-out that the failure numbered `failures` sets, in seconds; 0 for none.
  [[nodiscard]] static std::int64_t lockout_seconds_after(std::uint32_t failures);

 private:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const;

  MonotonicClock clock_;
  std::mutex mutex_;
  std::uint32_t failed_attempts_ = 0;                                  // guarded by mutex_
  std::optional<std::chrono::steady_clock::time_point> locked_until_;  // guarded by mutex_
};

}  // namespace quorin::desktop::vault_flows
