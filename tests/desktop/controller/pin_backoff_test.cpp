/*
 * Drives a PinBackoff from a hand-advanced clock and checks the lock-out it reports as failures
 * add up. The first four failures cost nothing, the fifth costs 1 s, and each further one doubles
 * that until the tenth reaches the 30 s cap. Time moves only when a test advances the clock, so no
 * test sleeps.
 */
#include "desktop/controller/pin_backoff.hpp"

#include <gtest/gtest.h>

#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop::vault_flows {
namespace pin_backoff_test {
namespace {

using namespace std::chrono_literals;

TEST(PinBackoffTest, LockOutGrowsFromTheFifthFailureAndStopsAtThirtySeconds) {
  quorin::testing::ManualClock clock;
  PinBackoff backoff([&] { return clock.now(); });
  struct Case {
    std::uint32_t failure;
    std::optional<std::int64_t> locked_for;  // seconds, right after the failure
  };
  const Case kCases[] = {
      {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}, {5, 1},   {6, 2},   {7, 4}, {8, 8},
      {9, 16},           {10, 30},          {11, 30},          {12, 30},          {13, 30}, {40, 30},
  };
  std::uint32_t failures = 0;
  for (const auto& c : kCases) {
    // The count carries over between rows, so going from 13 to 40 records 27 more failures.
    while (failures < c.failure) {
      // Each failure is made once the previous lock-out has run out.
      if (auto wait = backoff.remaining_lockout_seconds()) clock.advance(std::chrono::seconds(*wait));
      ASSERT_FALSE(backoff.remaining_lockout_seconds()) << c.failure;
      backoff.record_failure();
      ++failures;
    }
    EXPECT_EQ(backoff.failed_attempts(), c.failure);
    EXPECT_EQ(backoff.remaining_lockout_seconds(), c.locked_for) << "failure " << c.failure;
    EXPECT_EQ(PinBackoff::lockout_seconds_after(c.failure), c.locked_for.value_or(0)) << c.failure;
  }
}

TEST(PinBackoffTest, RemainingSecondsRoundDownButNeverBelowOne) {
  quorin::testing::ManualClock clock;
  PinBackoff backoff([&] { return clock.now(); });
  // The clock stands still here, so failures recorded during a lock-out must still count for the
  // tenth to set 30 s.
  for (int i = 0; i < 10; ++i) backoff.record_failure();  // 30 s from now
  struct Case {
    std::chrono::milliseconds before_end;
    std::optional<std::int64_t> shown;
  };
  const Case kCases[] = {
      {30000ms, 30}, {29999ms, 29}, {12700ms, 12}, {1000ms, 1}, {400ms, 1}, {1ms, 1}, {0ms, std::nullopt},
  };
  const auto deadline = clock.now() + 30s;
  for (const auto& c : kCases) {
    // The step is relative to the current time, so rows must run from the longest remainder to the
    // shortest: 30000ms to 29999ms advances 1 ms.
    clock.advance(deadline - c.before_end - clock.now());
    EXPECT_EQ(backoff.remaining_lockout_seconds(), c.shown) << c.before_end.count() << " ms before the end";
  }
  // A deadline that has passed no longer blocks, and the count stays.
  clock.advance(1h);
  EXPECT_FALSE(backoff.remaining_lockout_seconds());
  EXPECT_EQ(backoff.failed_attempts(), 10u);
}

TEST(PinBackoffTest, SuccessResetsTheCountSoTheNextFailureIsFree) {
  quorin::testing::ManualClock clock;
  PinBackoff backoff([&] { return clock.now(); });
  for (int i = 0; i < 12; ++i) {
    // Longer than the 30 s cap, so each failure comes after the previous lock-out has ended.
    clock.advance(31s);
    backoff.record_failure();
  }
  ASSERT_EQ(backoff.remaining_lockout_seconds(), 30);
  backoff.reset();
  EXPECT_EQ(backoff.failed_attempts(), 0u);
  EXPECT_FALSE(backoff.remaining_lockout_seconds());
  // This counts as failure 1; without the reset it would be the thirteenth and lock for 30 s.
  backoff.record_failure();
  EXPECT_FALSE(backoff.remaining_lockout_seconds());
}

TEST(PinBackoffTest, TheLongestLockOutHoldsUpToTheCountersLimit) {
  // Doubling this many times would overflow any integer, so the cap has to hold without computing
  // the full power.
  EXPECT_EQ(PinBackoff::lockout_seconds_after(std::numeric_limits<std::uint32_t>::max()), 30);
  EXPECT_EQ(PinBackoff::lockout_seconds_after(0), 0);
}

}  // namespace
}  // namespace pin_backoff_test
}  // namespace quorin::desktop::vault_flows
