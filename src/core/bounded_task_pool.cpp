/*
 * Runs queued tasks on a set of threads and on the thread that submits them, and cuts a range of
 * items into runs to be worked that way. A task goes from submit into one queue, is taken from its
 * front by a pool thread, by wait or by submit itself, and ends in run, which counts it off and
 * keeps its exception. One mutex guards the queue, the count and the exception, and it is not held
 * while a task runs.
 */
#include "core/bounded_task_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace quorin::core {

BoundedTaskPool::BoundedTaskPool(std::size_t threads, std::size_t backlog)
    : threads_(threads), backlog_(backlog == 0 ? 1 : backlog) {}

BoundedTaskPool::~BoundedTaskPool() {
  {
    const std::lock_guard lock(mutex_);
    // The queue is emptied before the threads are told to stop: the wait in work still reports a
    // task when the queue holds one, even after a stop request, and the thread would go on to run
    // it.
    queue_.clear();
  }
  pool_.clear();  // each thread is asked to stop and joined once its task ends
}

void BoundedTaskPool::start_threads() {
  pool_.reserve(threads_);
  for (std::size_t i = 1; i <= threads_; ++i) {
    pool_.emplace_back([this, i](const std::stop_token& stop) { work(stop, i); });
  }
}

void BoundedTaskPool::submit(Task task) {
  if (threads_ > 0 && pool_.empty()) start_threads();
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  ++unfinished_;
  if (queue_.size() <= backlog_) {
    lock.unlock();
    waiting_.notify_one();
    return;
  }
  // Too much waits already: the producer does the oldest piece itself.
  Task oldest = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  run(oldest, 0);
}

void BoundedTaskPool::wait() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run(task, 0);
      lock.lock();
      continue;
    }
    // An empty queue does not mean the work is over: pool threads may still be running tasks they
    // took, and unfinished_ counts those too.
    ended_.wait(lock, [this] { return unfinished_ == 0 || !queue_.empty(); });
    if (!queue_.empty()) continue;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return;
  }
}

void BoundedTaskPool::work(const std::stop_token& stop, std::size_t worker) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!waiting_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run(task, worker);
  }
}

void BoundedTaskPool::run(Task& task, std::size_t worker) {
  std::exception_ptr thrown;
  try {
    task(worker);
  } catch (...) {
    thrown = std::current_exception();
  }
  task = nullptr;  // what the task held is released before it counts as ended
  const std::lock_guard lock(mutex_);
  if (thrown && !failure_) failure_ = thrown;
  --unfinished_;
  ended_.notify_all();
}

std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

std::size_t PieceSharing::threads_for(std::size_t pieces) const {
  const std::size_t wanted = threads.value_or(available_cores() - 1);
  // With 8 cores and 5 pieces, 7 threads are wanted and 4 are given, which leaves one piece for
  // the caller.
  return pieces == 0 ? 0 : std::min(wanted, pieces - 1);
}

void share_runs(std::size_t count, const std::function<std::size_t(std::size_t)>& bytes, const PieceSharing& sharing,
                const std::function<void(std::size_t, std::size_t)>& work) {
  std::vector<std::size_t> run_ends;
  std::size_t total = 0;
  std::size_t in_run = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t item = bytes(i);
    total += item;
    in_run += item;
    if (in_run >= sharing.piece_bytes) {
      run_ends.push_back(i + 1);
      in_run = 0;
    }
  }
  // Items left after the last closed run form a shorter one: with piece_bytes 100 and items of 60,
  // 50 and 30 bytes the ends are 2 and 3, so the runs are [0, 2) and [2, 3).
  if (run_ends.empty() || run_ends.back() != count) run_ends.push_back(count);
  if (total < sharing.from_bytes || run_ends.size() < 2) {
    if (count > 0) work(0, count);
    return;
  }
  // The backlog equals the number of runs, so submit only queues here and the caller does its
  // share in wait.
  BoundedTaskPool pool(sharing.threads_for(run_ends.size()), run_ends.size());
  for (std::size_t r = 0; r < run_ends.size(); ++r) {
    const std::size_t begin = r == 0 ? 0 : run_ends[r - 1];
    const std::size_t end = run_ends[r];
    pool.submit([&work, begin, end](std::size_t) { work(begin, end); });
  }
  pool.wait();
}

}  // namespace quorin::core
