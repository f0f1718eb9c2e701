#include "platform/std_notify_scheduler.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quorin::platform {
namespace std_notify_scheduler_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records what ran, in order, and lets the test wait for a count.
class Journal {
 public:
  void add(int value) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(value);
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }
  std::vector<int> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> entries_;
};

TEST(StdNotifySchedulerTest, RunsTasksByDueTimeThenInTheOrderScheduled) {
  auto scheduler = StdNotifyScheduler::create();
  Journal journal;
  // Hold the thread so that every task below is queued before any runs.
  std::atomic<bool> release{false};
  (void)scheduler->schedule(0, [&] {
    while (!release) std::this_thread::yield();
  });
  // The last task is due well before the others even when this thread is
  // held up between the calls: each delay counts from its own call.
  for (int i = 0; i < 20; ++i) (void)scheduler->schedule(1.0, [&journal, i] { journal.add(i); });
  (void)scheduler->schedule(0.02, [&journal] { journal.add(-1); });
  release = true;
  ASSERT_TRUE(journal.wait_for(21, 30s));
  std::vector<int> expected = {-1};
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(journal.entries(), expected);
}

TEST(StdNotifySchedulerTest, WaitsAtLeastTheDelayAndTreatsNegativeAndNanAsZero) {
  auto scheduler = StdNotifyScheduler::create();
  struct Case {
    double delay;
    std::chrono::milliseconds at_least;
  };
  const Case kCases[] = {{0.12, 120ms}, {-5, 0ms}, {std::nan(""), 0ms}, {0, 0ms}};
  for (const auto& c : kCases) {
    Journal journal;
    const auto start = Clock::now();
    std::atomic<Clock::duration> ran_after{};
    (void)scheduler->schedule(c.delay, [&] {
      ran_after = Clock::now() - start;
      journal.add(0);
    });
    // Not much later than the delay: before a task due a second after it.
    // Ordering by due time holds however late a loaded machine wakes the thread.
    const double later = std::chrono::duration<double>(c.at_least + 1s).count();
    (void)scheduler->schedule(later, [&] { journal.add(1); });
    ASSERT_TRUE(journal.wait_for(2, 30s)) << c.delay;
    EXPECT_EQ(journal.entries(), (std::vector<int>{0, 1})) << c.delay;
    EXPECT_GE(ran_after.load(), c.at_least) << c.delay;
  }
}

TEST(StdNotifySchedulerTest, ACancelledTaskNeverRunsAndTheOthersStillDo) {
  auto scheduler = StdNotifyScheduler::create();
  Journal journal;
  // Hold the thread until the cancels are in, however slowly this thread runs.
  std::atomic<bool> release{false};
  (void)scheduler->schedule(0, [&] {
    while (!release) std::this_thread::yield();
  });
  auto first = scheduler->schedule(0.05, [&] { journal.add(1); });
  (void)scheduler->schedule(0.1, [&] { journal.add(2); });
  auto third = scheduler->schedule(0.15, [&] { journal.add(3); });
  first->cancel();
  third->cancel();
  release = true;
  // Due after the cancelled ones: once it has run, they would have too.
  (void)scheduler->schedule(0.2, [&] { journal.add(4); });
  ASSERT_TRUE(journal.wait_for(2));
  EXPECT_EQ(journal.entries(), (std::vector<int>{2, 4}));
}

TEST(StdNotifySchedulerTest, TasksMayScheduleTasksAndRunOnTheNamedTimerThread) {
  auto scheduler = StdNotifyScheduler::create();
  Journal journal;
  std::string name;
  (void)scheduler->schedule(0, [&] {
    char buffer[17] = {};
    prctl(PR_GET_NAME, buffer, 0, 0, 0);
    name = buffer;
    (void)scheduler->schedule(0.01, [&] { journal.add(2); });
    journal.add(1);
  });
  ASSERT_TRUE(journal.wait_for(2));
  EXPECT_EQ(journal.entries(), (std::vector<int>{1, 2}));
  EXPECT_EQ(name, "quorin-notify-s");  // "quorin-notify-scheduler" as the kernel keeps it
}

TEST(StdNotifySchedulerTest, ReleaseStopsTheThreadAndDropsQueuedTasks) {
  std::atomic<int> ran{0};
  auto owner_alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owner_alive;
  {
    auto scheduler = StdNotifyScheduler::create();
    (void)scheduler->schedule(0.1, [&ran, owner_alive] { ++ran; });
    owner_alive.reset();
  }
  // The queued task was released unrun, with what it held: it can no longer run.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran, 0);
}

TEST(StdNotifySchedulerTest, ATaskMayReleaseTheLastReferenceToItsScheduler) {
  auto scheduler = StdNotifyScheduler::create();
  Journal journal;
  auto holder = std::make_shared<std::shared_ptr<StdNotifyScheduler>>(scheduler);
  (void)scheduler->schedule(0.01, [holder, &journal] {
    holder->reset();  // the timer thread now owns the last reference
    journal.add(1);
  });
  scheduler.reset();
  ASSERT_TRUE(journal.wait_for(1));
}

TEST(StdNotifySchedulerTest, TheWallClockHasAFraction) {
  auto scheduler = StdNotifyScheduler::create();
  const double system_now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  bool fraction = false;
  for (int i = 0; i < 10 && !fraction; ++i) {
    const double now = scheduler->now_secs();
    EXPECT_NEAR(now, system_now, 5);
    fraction = now != std::floor(now);
  }
  EXPECT_TRUE(fraction);
}

}  // namespace
}  // namespace std_notify_scheduler_test
}  // namespace quorin::platform
