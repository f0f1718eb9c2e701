/*
 * Checks that locks of different ranks can be held together when taken in rank order, Window
 * before SaveQueue, and that the reverse order kills the process, which is tested only in builds
 * without NDEBUG.
 */
#include "desktop/controller/owned_state.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop {
namespace owned_state_test {
namespace {

struct Counter {
  int value = 0;
};

using Outer = OwnedState<Counter, LockRank::Window>;
using Inner = OwnedState<Counter, LockRank::SaveQueue>;

TEST(OwnedStateTest, GuardsTakenInRankOrderHoldTogetherAndReleaseTheirRank) {
  Outer outer;
  Inner inner;
  {
    auto first = outer.lock();
    auto second = inner.lock();
    first->value = 1;
    second->value = 2;
  }
  // Released ranks may be taken again, also in a fresh order after an early unlock.
  {
    auto guard = inner.lock();
    EXPECT_EQ(guard->value, 2);
    // Without this early unlock, the Window lock below would be requested while SaveQueue is still
    // held, the order the death test expects to fail.
    guard.unlock();
    auto first = outer.lock();
    EXPECT_EQ(first->value, 1);
  }
}

#ifndef NDEBUG
TEST(OwnedStateDeathTest, ALockTakenAfterALaterRankIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Outer outer;
        Inner inner;
        auto later = inner.lock();
        auto earlier = outer.lock();
      },
      "out of order");
}
#endif

}  // namespace
}  // namespace owned_state_test
}  // namespace quorin::desktop
