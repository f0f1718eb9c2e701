// BoundedTaskPool: a few threads that run the tasks one producer hands them,
// for work that is split into independent pieces (notes of an import). The
// producer never gets far ahead: when `backlog` tasks wait, submit runs the
// oldest waiting one on the producer's own thread, so the tasks' inputs held
// in memory stay bounded and no core idles while the producer could work.
//
// Each task is told which worker runs it: 0 is the producer's thread, 1 to
// workers() the pool's own. One worker runs one task at a time, so per-worker
// buffers indexed by it need no lock. The order tasks run in is not fixed;
// callers that need their results in order give each task its own slot.
//
// submit, wait and the destructor belong to the producer's thread. A task's
// exception is kept and thrown again by wait (the first one; the rest are
// dropped). Destroying the pool without wait drops the tasks not yet started
// and waits for the running ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::core {

class BoundedTaskPool {
 public:
  using Task = std::function<void(std::size_t worker)>;

  // `threads` threads of the pool's own besides the producer's (0: every task
  // runs on the producer's thread, in submit and wait); they start with the
  // first task.
  BoundedTaskPool(std::size_t threads, std::size_t backlog);
  ~BoundedTaskPool();
  BoundedTaskPool(const BoundedTaskPool&) = delete;
  BoundedTaskPool& operator=(const BoundedTaskPool&) = delete;

  void submit(Task task);
  // Runs what still waits, on this thread too, until every task submitted has
  // ended; throws the first exception a task threw.
  void wait();

  [[nodiscard]] std::size_t workers() const { return threads_; }

 private:
  void start_threads();
  void work(const std::stop_token& stop, std::size_t worker);
  // Runs `task` as worker `worker` and counts it done; keeps its exception.
  void run(Task& task, std::size_t worker);

  const std::size_t threads_;
  const std::size_t backlog_;
  std::mutex mutex_;
  std::condition_variable_any waiting_;  // a task was queued, or the pool stops
  std::condition_variable ended_;        // a task ended
  std::deque<Task> queue_;               // guarded by mutex_
  std::size_t unfinished_ = 0;           // guarded by mutex_: submitted, not yet ended
  std::exception_ptr failure_;           // guarded by mutex_
  std::vector<std::jthread> pool_;       // the producer's thread only
};

// How many cores this process may run on (its affinity mask), at least 1.
[[nodiscard]] std::size_t available_cores();

}  // namespace quorin::core
