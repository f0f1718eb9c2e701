// Runs a task on the runtime and blocks the test thread until it finishes,
// or starts one and hands back a future for its value.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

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
  // A guard against a hang, not a time limit: a large vault's sync under the
  // sanitizers on a two-core machine running other tests took more than 30 s.
  if (future.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
    throw std::runtime_error("task did not finish within 180 s");
  }
  return future.get();
}

// Waits (at most 10 s) until `owner` is the last reference to its object:
// every task that held it has ended, so the runtime can stop without
// abandoning one (an abandoned task would keep its references for ever).
template <typename T>
bool wait_until_sole_owner(const std::shared_ptr<T>& owner) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (owner.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Keeps `threads` threads of the runtime's task pool busy while it lives, as
// a pool stalled by other work would: no task resumes there meanwhile. Give
// it every task thread of the runtime.
class HeldTaskPool {
 public:
  HeldTaskPool(desktop::Runtime& runtime, std::size_t threads) : gate_(std::make_shared<Gate>()) {
    for (std::size_t i = 0; i < threads; ++i) {
      desktop::asio::post(runtime.tasks(), [gate = gate_] {
        std::unique_lock lock(gate->mutex);
        ++gate->holding;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
      });
    }
    std::unique_lock lock(gate_->mutex);
    if (!gate_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate_->holding == threads; })) {
      throw std::runtime_error("the task threads were not all held within 30 s");
    }
  }
  HeldTaskPool(const HeldTaskPool&) = delete;
  HeldTaskPool& operator=(const HeldTaskPool&) = delete;
  ~HeldTaskPool() {
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t holding = 0;  // guarded by mutex
    bool released = false;    // guarded by mutex
  };
  std::shared_ptr<Gate> gate_;
};

}  // namespace quorin::testing
