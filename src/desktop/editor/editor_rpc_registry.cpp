/*
 * Pairs numbered requests with one-shot channels: allocate stores the sending end under a fresh id
 * and returns the receiving end, and resolve sends the answer through it.
 */
#include "desktop/editor/editor_rpc_registry.hpp"

namespace quorin::desktop {

std::pair<std::uint64_t, OneShotReceiver<nlohmann::json>> EditorRpcRegistry::allocate() {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(id_mutex_);
    id = ++last_id_;
  }
  auto [sender, receiver] = make_one_shot<nlohmann::json>();
  {
    std::lock_guard lock(waiters_mutex_);
    waiters_.insert_or_assign(id, std::move(sender));
  }
  return {id, std::move(receiver)};
}

void EditorRpcRegistry::resolve(std::uint64_t id, nlohmann::json value) {
  std::optional<OneShotSender<nlohmann::json>> waiter;
  {
    std::lock_guard lock(waiters_mutex_);
    auto it = waiters_.find(id);
    // A second answer to the same id, or one after remove, ends here.
    if (it == waiters_.end()) return;
    // Moved out so that the send below runs without the lock held.
    waiter.emplace(std::move(it->second));
    waiters_.erase(it);
  }
  waiter->send(std::move(value));  // a waiter that gave up drops it
}

void EditorRpcRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(waiters_mutex_);
  waiters_.erase(id);
}

std::size_t EditorRpcRegistry::waiting() {
  std::lock_guard lock(waiters_mutex_);
  return waiters_.size();
}

}  // namespace quorin::desktop
