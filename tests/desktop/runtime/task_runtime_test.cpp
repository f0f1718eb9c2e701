/*
 * Drives the coroutine runtime from the test thread: each test builds its own Runtime, spawns
 * tasks or passes them straight to run_task, and checks what comes back. Time-outs, aborts and
 * thrown exceptions arrive as error results rather than as exceptions in the test. The later tests
 * put the one-shot channel and the async mutex on the same tasks and check who gets a value or the
 * lock when a party leaves early. Whatever a task points to must outlive it, so such objects are
 * locals that stay in place until the task has been joined.
 */
#include "desktop/runtime/task_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/runtime/async_mutex.hpp"
#include "desktop/runtime/with_timeout.hpp"
#include "support/run_task.hpp"

namespace quorin::desktop {
namespace task_runtime_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::run_task;

Task<int> answer_after(std::chrono::milliseconds delay, int value) {
  co_await sleep_for(delay);
  co_return value;
}

// Longer than run_task waits (30 s): a task that sleeps this long ends only
// by a time-out or an abort, never by itself while the test runs.
constexpr auto kForever = std::chrono::hours(1);

// The limits lie far from the delays so that a slow machine does not change the winner: an hour
// against 50 ms, then 1 ms against 5 s.
TEST(TaskRuntimeTest, TimeOutFiresAndFastTasksWin) {
  Runtime runtime;
  auto slow = run_task(runtime, with_timeout(answer_after(kForever, 1), 50ms));
  EXPECT_FALSE(slow.has_value());
  auto fast = run_task(runtime, with_timeout(answer_after(1ms, 7), 5s));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, 7);
}

TEST(TaskRuntimeTest, AbortedSleepingTaskEnds) {
  Runtime runtime;
  std::promise<void> sleeping;
  auto handle = spawn(runtime.tasks(), [](std::promise<void>* started) -> Task<int> {
    started->set_value();
    co_return co_await answer_after(kForever, 1);
  }(&sleeping));
  // The promise is set from inside the task, so the abort below meets a body that has begun, not
  // one still waiting for a thread.
  ASSERT_EQ(sleeping.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(handle.is_finished());
  handle.abort();
  auto result = run_task(runtime, handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The task was aborted.");
  EXPECT_TRUE(handle.is_finished());
}

TEST(TaskRuntimeTest, EscapingExceptionEndsOnlyThatTask) {
  Runtime runtime;
  auto failing = spawn(runtime.tasks(), []() -> Task<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  auto result = run_task(runtime, failing.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The task failed: boom");
  // A second task on the same runtime still answers, so the exception did not take the pool down
  // with it.
  EXPECT_EQ(*run_task(runtime, spawn(runtime.tasks(), answer_after(1ms, 3)).join()), 3);
}

TEST(TaskRuntimeTest, BlockingJobsRunOffTheTaskPool) {
  Runtime runtime;
  // The captures stay valid because the closure is a temporary that lives until the end of this
  // statement, and run_task waits for the result within it.
  auto outcome = run_task(runtime, [&]() -> Task<std::pair<bool, bool>> {
    bool caller_on_tasks = runtime.on_task_thread();
    auto job = co_await run_blocking(runtime.blocking(), [&] { return runtime.on_task_thread(); });
    co_return std::pair{caller_on_tasks, job.value()};
  }());
  EXPECT_TRUE(outcome.first);
  EXPECT_FALSE(outcome.second);

  auto failed = run_task(runtime, run_blocking(runtime.blocking(), []() -> int { throw std::runtime_error("disk"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The task failed: disk");
}

TEST(OneShotTest, DeliversOnceOrNothing) {
  Runtime runtime;
  {
    auto [sender, receiver] = make_one_shot<int>();
    EXPECT_TRUE(sender.send(5));
    // The value was sent before anyone received, so the channel has to keep it.
    EXPECT_EQ(run_task(runtime, receiver.receive()), 5);
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    std::thread later([s = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      s.send(9);
    });
    EXPECT_EQ(run_task(runtime, receiver.receive()), 9);
    // Joined before the scope ends, because destroying a joinable std::thread terminates the
    // program.
    later.join();
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    { auto dropped = std::move(sender); }
    // The sender died in the inner scope without sending, which ends the wait with an empty
    // result.
    EXPECT_EQ(run_task(runtime, receiver.receive()), std::nullopt);
  }
}

TEST(OneShotTest, TimedOutReceiverRefusesLateAnswers) {
  Runtime runtime;
  auto [sender, receiver] = make_one_shot<int>();
  auto answer = run_task(runtime, with_timeout(receiver.receive(), 30ms));
  EXPECT_FALSE(answer.has_value());
  EXPECT_FALSE(sender.send(1));
}

TEST(AsyncMutexTest, SerialisesHoldersAcrossSuspensions) {
  Runtime runtime(4, 2);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto worker = [&]() -> Task<void> {
    for (int i = 0; i < 20; ++i) {
      auto guard = co_await mutex.lock();
      // fetch_add returns the count before the addition: 0 for a lone holder, 1 or more if another
      // is still inside.
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      // Suspends with the lock held, giving the other five tasks time to enter if the mutex let
      // them.
      co_await sleep_for(100us);
      inside.fetch_sub(1);
    }
  };
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(spawn(runtime.tasks(), worker()));
  for (auto& handle : handles) EXPECT_TRUE(run_task(runtime, handle.join()).has_value());
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(AsyncMutexTest, AbortedWaiterDoesNotStrandTheLock) {
  Runtime runtime;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.owns_lock());
  // The coroutine gets the mutex as a parameter: a lambda's captures die with
  // the lambda object, before a spawned coroutine has finished.
  auto waiter = spawn(runtime.tasks(), [](AsyncMutex* m) -> Task<void> { auto guard = co_await m->lock(); }(&mutex));
  // Aborted only once it is queued for the lock.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (mutex.waiter_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(mutex.waiter_count(), 1u);
  waiter.abort();
  EXPECT_FALSE(run_task(runtime, waiter.join()).has_value());
  // If the aborted waiter were still queued, the lock could go to it and the next lock() would run
  // into its 2-second limit.
  held.release();
  auto next = run_task(runtime, with_timeout(mutex.lock(), 2s));
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->owns_lock());
}

}  // namespace
}  // namespace task_runtime_test
}  // namespace quorin::desktop
