#include "core/bounded_task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorin::core {
namespace bounded_task_pool_test {
namespace {

// Every task runs exactly once before wait returns, as a worker of the pool
// or the producer, and no worker index runs two tasks at once (buffers kept
// per worker rely on it).
TEST(BoundedTaskPool, RunsEveryTaskOnceOnOneWorkerAtATime) {
  struct Case {
    std::size_t threads;
    std::size_t backlog;
  };
  const Case kCases[] = {{0, 1}, {0, 4}, {1, 1}, {3, 2}, {3, 64}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, backlog " << c.backlog);
    constexpr std::size_t kTasks = 500;
    std::vector<std::atomic<int>> runs(kTasks);
    std::vector<std::atomic<bool>> busy(c.threads + 1);
    std::atomic<int> overlaps{0};
    std::atomic<int> out_of_range{0};
    {
      BoundedTaskPool pool(c.threads, c.backlog);
      for (std::size_t i = 0; i < kTasks; ++i) {
        pool.submit([&, i](std::size_t worker) {
          if (worker > c.threads) {
            ++out_of_range;
            return;
          }
          if (busy[worker].exchange(true)) ++overlaps;
          ++runs[i];
          busy[worker] = false;
        });
      }
      pool.wait();
      for (std::size_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i], 1) << "task " << i;
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(out_of_range, 0);
  }
}

// With its threads busy and `backlog` tasks waiting, the producer runs the
// oldest waiting task itself inside submit instead of queueing further.
TEST(BoundedTaskPool, TheProducerRunsTheOldestTaskWhenTheBacklogIsFull) {
  BoundedTaskPool pool(1, 2);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit([&](std::size_t) {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();  // the one thread is held from here on
  std::vector<std::size_t> ran_on(3, 99);
  for (std::size_t i = 0; i < 3; ++i) pool.submit([&, i](std::size_t worker) { ran_on[i] = worker; });
  EXPECT_EQ(ran_on[0], 0u);  // run by submit, on this thread
  EXPECT_EQ(ran_on[1], 99u);
  EXPECT_EQ(ran_on[2], 99u);
  release.set_value();
  pool.wait();
  EXPECT_NE(ran_on[1], 99u);
  EXPECT_NE(ran_on[2], 99u);
}

// A task's exception reaches the producer from wait; the other tasks still
// run, and the pool can be waited on again.
TEST(BoundedTaskPool, WaitThrowsWhatATaskThrew) {
  for (const std::size_t threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    BoundedTaskPool pool(threads, 2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
      pool.submit([&, i](std::size_t) {
        ++ran;
        if (i == 7) throw std::runtime_error("task 7 failed");
      });
    }
    EXPECT_THROW(
        {
          try {
            pool.wait();
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "task 7 failed");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(ran, 20);
    pool.submit([&](std::size_t) { ++ran; });
    EXPECT_NO_THROW(pool.wait());
    EXPECT_EQ(ran, 21);
  }
}

// A pool left without wait (its producer failed) stops: tasks not yet
// started are dropped, the running one ends first.
TEST(BoundedTaskPool, DestroyingThePoolEndsItsThreads) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto alive = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  std::thread releaser;
  {
    BoundedTaskPool pool(1, 8);
    pool.submit([&](std::size_t) {
      started.set_value();
      released.wait();
      ++ran;
    });
    started.get_future().wait();
    for (int i = 0; i < 4; ++i) pool.submit([&, alive](std::size_t) { ++ran; });
    EXPECT_EQ(alive.use_count(), 5);
    releaser = std::thread([&] { release.set_value(); });
  }
  releaser.join();
  EXPECT_GE(ran, 1);                // the running task ended before the pool went
  EXPECT_EQ(alive.use_count(), 1);  // nothing of a dropped or finished task is kept
}

TEST(AvailableCores, CountsAtLeastOne) {
  EXPECT_GE(available_cores(), 1u);
}

// The runs cover every item once, in runs of consecutive items that close as
// soon as they reach the piece size; a short input is one run on the
// caller's thread.
TEST(ShareRuns, CoversEveryItemOnceInRunsOfThePieceSize) {
  struct Case {
    const char* what;
    std::vector<std::size_t> bytes;
    PieceSharing sharing;
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // in order of their items
  };
  const Case kCases[] = {
      {"nothing", {}, {.from_bytes = 0, .piece_bytes = 1, .threads = 2}, {}},
      {"below the bound", {5, 5, 5}, {.from_bytes = 16, .piece_bytes = 1, .threads = 2}, {{0, 3}}},
      {"at the bound", {5, 5, 6}, {.from_bytes = 16, .piece_bytes = 1, .threads = 2}, {{0, 1}, {1, 2}, {2, 3}}},
      {"a run closes once it reaches the size",
       {3, 3, 4, 10, 1, 1},
       {.from_bytes = 0, .piece_bytes = 10, .threads = 2},
       {{0, 3}, {3, 4}, {4, 6}}},
      {"one run for all", {3, 3}, {.from_bytes = 0, .piece_bytes = 100, .threads = 2}, {{0, 2}}},
      {"on the caller's thread alone",
       {1, 1, 1},
       {.from_bytes = 0, .piece_bytes = 1, .threads = 0},
       {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::atomic<int>> seen(c.bytes.size());
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    share_runs(
        c.bytes.size(), [&c](std::size_t i) { return c.bytes[i]; }, c.sharing,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) ++seen[i];
          const std::lock_guard lock(mutex);
          runs.emplace_back(begin, end);
        });
    std::ranges::sort(runs);
    EXPECT_EQ(runs, c.runs);
    for (const auto& count : seen) EXPECT_EQ(count.load(), 1);
  }
}

}  // namespace
}  // namespace bounded_task_pool_test
}  // namespace quorin::core
