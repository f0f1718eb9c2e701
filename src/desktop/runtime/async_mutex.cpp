#include "desktop/runtime/async_mutex.hpp"

#include <boost/system/system_error.hpp>

namespace quorin::desktop {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::optional<OneShotReceiver<bool>> turn;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    auto [sender, receiver] = make_one_shot<bool>();
    waiters_.push_back(std::move(sender));
    turn.emplace(std::move(receiver));
  }
  // unlock() hands the lock over by sending to the first waiter still waiting.
  auto handed = co_await turn->receive();
  if (!handed) {
    // Cancelled while queued: the receiver is gone, so unlock() skips it. The
    // task was aborted; ending it the way every aborted wait ends.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiter_count() {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    OneShotSender<bool> next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next.send(true)) return;  // ownership passed on; still locked
  }
  locked_ = false;
}

}  // namespace quorin::desktop
