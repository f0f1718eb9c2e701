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
#include <optional>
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

// How one job over a large input is shared among threads: an input shorter
// than `from_bytes` is worked through on the caller's thread alone (threads
// cost more than they save there), a longer one in pieces of about
// `piece_bytes`, on up to `threads` threads besides the caller's.
struct PieceSharing {
  std::size_t from_bytes = std::size_t{1} << 20;
  std::size_t piece_bytes = std::size_t{256} << 10;
  // Nothing: one per core the process may use, less the caller's.
  std::optional<std::size_t> threads = std::nullopt;

  // The pool's own threads for `pieces` pieces: never more than the pieces
  // the caller's thread does not take.
  [[nodiscard]] std::size_t threads_for(std::size_t pieces) const;
};

// Runs `work(begin, end)` over runs of consecutive items of [0, count) that
// together cover it, each run closed once the `bytes(i)` of its items reach
// the sharing's piece_bytes; on the caller's thread alone, as one run, when
// all items' bytes stay below its from_bytes, else on the caller's thread
// and a pool's. Runs may run in any order and at once: `work` touches only
// its own items. Throws what a run threw.
void share_runs(std::size_t count, const std::function<std::size_t(std::size_t)>& bytes, const PieceSharing& sharing,
                const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace quorin::core
