/*
 * Counts failed PIN attempts and turns the count into a deadline on a monotonic clock. It refuses
 * nothing itself: the caller asks for the remaining time before an attempt and reports the outcome
 * afterwards.
 */
#include "desktop/controller/pin_backoff.hpp"

#include <algorithm>
#include <limits>

namespace quorin::desktop::vault_flows {

PinBackoff::PinBackoff(MonotonicClock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point PinBackoff::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::int64_t PinBackoff::lockout_seconds_after(std::uint32_t failures) {
  if (failures <= kFreePinFailures) return 0;
  // The return above keeps this unsigned subtraction from wrapping. Failure 5 gives 1 << 0 = 1
  // second, failure 9 gives 16, and failure 10 gives 32, cut to 30.
  const std::uint32_t exponent = std::min<std::uint32_t>(failures - (kFreePinFailures + 1), 5);
  return std::min<std::int64_t>(std::int64_t{1} << exponent, kMaxPinLockoutSeconds);
}

std::optional<std::int64_t> PinBackoff::remaining_lockout_seconds() {
  std::lock_guard lock(mutex_);
  if (!locked_until_) return std::nullopt;
  const auto remaining = *locked_until_ - now();
  // A deadline that has passed stays in place and simply no longer blocks.
  if (remaining <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  // With 2.7 seconds left this gives 2; with 0.4 left it gives 1, not 0.
  return std::max<std::int64_t>(whole, 1);
}

void PinBackoff::record_failure() {
  std::lock_guard lock(mutex_);
  // Wrapping round to 0 would grant free attempts again.
  if (failed_attempts_ < std::numeric_limits<std::uint32_t>::max()) ++failed_attempts_;
  const std::int64_t seconds = lockout_seconds_after(failed_attempts_);
  if (seconds > 0) locked_until_ = now() + std::chrono::seconds(seconds);
}

void PinBackoff::reset() {
  std::lock_guard lock(mutex_);
  failed_attempts_ = 0;
  locked_until_.reset();
}

std::uint32_t PinBackoff::failed_attempts() {
  std::lock_guard lock(mutex_);
  return failed_attempts_;
}

}  // namespace quorin::desktop::vault_flows
