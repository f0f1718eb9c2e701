// An asynchronous mutex for tasks: waiting for it suspends the task, never a
// thread, so it may be held across co_await (unlike std::mutex). Waiters are
// served in arrival order. A waiter whose task is aborted leaves the queue;
// the lock then passes to the next one. Safe from any thread.
#pragma once

#include <deque>
#include <mutex>

#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

class AsyncMutex {
 public:
  // Owns the lock until released or destroyed.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
    }
    [[nodiscard]] bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  Task<Guard> lock();
  // The lock if it is free now, else an empty guard.
  [[nodiscard]] Guard try_lock();
  // How many tasks are queued for the lock (a cancelled wait counts until
  // the lock is next handed on).
  [[nodiscard]] std::size_t waiter_count();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<OneShotSender<bool>> waiters_;
};

}  // namespace quorin::desktop
