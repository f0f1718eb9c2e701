// The asynchronous task runtime: Boost.Asio with C++20 coroutines.
//
// Two thread pools: one runs tasks (coroutines that never block a thread), the
// other runs blocking jobs (key derivation, sealing, file writes, sync runs).
// A task is a Task<T>; spawn() starts one and answers an abortable TaskHandle.
// Aborting emits terminal cancellation on the task's own strand: a task
// suspended in a sleep, a time-out or a one-shot receive ends at once; one
// waiting for a blocking job ends when the job returns (the job itself always
// runs to completion). An exception that escapes a task ends that task only;
// whoever awaits its handle receives the exception's text.
//
// Work for the GTK main thread goes through MainThread, so code that must touch
// the UI can be tested without GTK.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

namespace asio = boost::asio;

template <typename T>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// The text a failed task or job reports to whoever awaits it.
[[nodiscard]] std::string describe_task_failure(const std::exception_ptr& failure);

class Runtime {
 public:
  explicit Runtime(std::size_t task_threads = 4, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor tasks() { return task_pool_.get_executor(); }
  [[nodiscard]] Executor blocking() { return blocking_pool_.get_executor(); }
  // Whether the calling thread is one of the task pool's threads.
  [[nodiscard]] bool on_task_thread() { return task_pool_.get_executor().running_in_this_thread(); }
  // Stops both pools and joins their threads; pending work is abandoned.
  void shutdown();

 private:
  asio::thread_pool task_pool_;
  asio::thread_pool blocking_pool_;
};

// Runs work on the GTK main thread (or a test's stand-in loop).
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};

template <typename T>
using TaskResult = std::expected<T, std::string>;

// An abortable handle of a spawned task. Dropping it detaches the task.
template <typename T>
class TaskHandle {
 public:
  struct Control {
    explicit Control(Executor strand_executor) : strand(std::move(strand_executor)) {}
    Executor strand;
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
  };

  TaskHandle(std::shared_ptr<Control> control, OneShotReceiver<TaskResult<T>> result)
      : control_(std::move(control)), result_(std::move(result)) {}

  // Ends the task at its next suspension point.
  void abort() {
    asio::post(control_->strand, [control = control_] { control->signal.emit(asio::cancellation_type::terminal); });
  }
  [[nodiscard]] bool is_finished() const { return control_->finished.load(); }

  // The task's value, or the text of its failure ("The task was aborted." when aborted).
  Task<TaskResult<T>> join() {
    auto result = co_await result_.receive();
    if (!result) co_return std::unexpected(std::string("The task ended without a result."));
    co_return std::move(*result);
  }

 private:
  std::shared_ptr<Control> control_;
  OneShotReceiver<TaskResult<T>> result_;
};

// Starts `task` on its own strand of `executor` and answers its handle.
template <typename T>
TaskHandle<T> spawn(Executor executor, Task<T> task) {
  using Control = typename TaskHandle<T>::Control;
  auto control = std::make_shared<Control>(asio::make_strand(executor));
  auto [sender, receiver] = make_one_shot<TaskResult<T>>();
  auto finish = [control, sender = std::make_shared<OneShotSender<TaskResult<T>>>(std::move(sender))](
                    std::exception_ptr failure, auto... value) {
    control->finished.store(true);
    if (failure) {
      sender->send(std::unexpected(describe_task_failure(failure)));
    } else if constexpr (std::is_void_v<T>) {
      sender->send(TaskResult<T>());
    } else {
      sender->send(TaskResult<T>(std::move(value)...));
    }
  };
  asio::co_spawn(control->strand, std::move(task),
                 asio::bind_cancellation_slot(control->signal.slot(), std::move(finish)));
  return TaskHandle<T>(std::move(control), std::move(receiver));
}

// Starts `task` and forgets it; an escaping exception ends only this task.
inline void spawn_detached(Executor executor, Task<void> task) {
  asio::co_spawn(asio::make_strand(executor), std::move(task), [](std::exception_ptr) {});
}

// Suspends the calling task for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs `job` on the blocking pool and resumes the calling task with its
// result, or with the failure's text when the job threw.
template <typename F, typename R = std::invoke_result_t<F&>>
Task<TaskResult<R>> run_blocking(Executor blocking, F job) {
  auto [sender, receiver] = make_one_shot<TaskResult<R>>();
  asio::post(blocking, [job = std::move(job), sender = std::move(sender)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        sender.send(TaskResult<R>());
      } else {
        sender.send(TaskResult<R>(job()));
      }
    } catch (...) {
      sender.send(std::unexpected(describe_task_failure(std::current_exception())));
    }
  });
  auto result = co_await receiver.receive();
  if (!result) co_return std::unexpected(std::string("The background job was abandoned."));
  co_return std::move(*result);
}

}  // namespace quorin::desktop
