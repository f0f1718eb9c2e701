// A time limit on a task: the task's value, or nothing once the limit passed.
//
// Apart from the task runtime because Asio's awaitable operators, which race
// the task against a sleep, are a heavy header that only the few callers with
// a time limit need. Thread rules are the task runtime's.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

// The task's value, or nothing when `limit` passed first (the task is then cancelled).
template <typename T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (std::is_void_v<T>) {
    auto outcome = co_await (std::move(task) || sleep_for(limit));
    co_return outcome.index() == 0 ? std::optional<std::monostate>(std::monostate{}) : std::nullopt;
  } else {
    auto outcome = co_await (std::move(task) || sleep_for(limit));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
  }
}

}  // namespace quorin::desktop
