// Runs a task on the runtime and blocks the test thread until it finishes,
// or starts one and hands back a future for its value.
#pragma once

#include <future>
#include <memory>
#include <stdexcept>

#include "desktop/runtime/task_runtime.hpp"

namespace quorin::testing {

// Starts a task on the runtime; the future holds its value (or its exception).
template <typename T>
std::future<T> start_task(desktop::Runtime& runtime, desktop::Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  desktop::asio::co_spawn(runtime.tasks(), std::move(task), [done](std::exception_ptr failure, auto... value) {
    if (failure)
      done->set_exception(failure);
    else if constexpr (sizeof...(value) == 0)
      done->set_value();
    else
      done->set_value(std::move(value)...);
  });
  return future;
}

template <typename T>
T run_task(desktop::Runtime& runtime, desktop::Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  desktop::asio::co_spawn(runtime.tasks(), std::move(task), [&done](std::exception_ptr failure, auto... value) {
    if (failure)
      done.set_exception(failure);
    else if constexpr (sizeof...(value) == 0)
      done.set_value();
    else
      done.set_value(std::move(value)...);
  });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("task did not finish within 30 s");
  }
  return future.get();
}

}  // namespace quorin::testing
