/*
 * Pairs each dialog request with a one-shot channel. allocate returns an id and the receiving end,
 * while the sending end waits in a map under that id until resolve, remove or cancel_all takes it
 * out. The id counter and the map have separate mutexes, never held together.
 */
#include "desktop/dialogs/dialog_rpc_registry.hpp"

#include <vector>

namespace quorin::desktop {

std::pair<std::uint64_t, OneShotReceiver<DialogResponse>> DialogRpcRegistry::allocate() {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(id_mutex_);
    id = ++last_id_;
  }
  auto [sender, receiver] = make_one_shot<DialogResponse>();
  {
    std::lock_guard lock(waiters_mutex_);
    waiters_.insert_or_assign(id, std::move(sender));
  }
  return {id, std::move(receiver)};
}

void DialogRpcRegistry::resolve(std::uint64_t id, DialogResponse response) {
  std::optional<OneShotSender<DialogResponse>> waiter;
  {
    std::lock_guard lock(waiters_mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    // Moving the sender out under the lock makes a repeated reply find nothing; the send itself
    // runs after unlocking.
    waiter.emplace(std::move(it->second));
    waiters_.erase(it);
  }
  waiter->send(std::move(response));
}

void DialogRpcRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(waiters_mutex_);
  waiters_.erase(id);
}

std::size_t DialogRpcRegistry::waiting() {
  std::lock_guard lock(waiters_mutex_);
  return waiters_.size();
}

void DialogRpcRegistry::cancel_all() {
  std::map<std::uint64_t, OneShotSender<DialogResponse>> taken;
  {
    std::lock_guard lock(waiters_mutex_);
    taken.swap(waiters_);
  }
  for (auto& [id, waiter] : taken) waiter.send(DialogResponse{DialogResponse::Cancelled{}});
}

}  // namespace quorin::desktop
