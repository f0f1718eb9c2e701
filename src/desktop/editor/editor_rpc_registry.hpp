// EditorRpcRegistry: the editor requests waiting for the main page's answer.
//
// A request gets an id (from 1, per run) and a one-shot channel; the page's
// answer arrives through the command editor_rpc_reply and is handed to the
// waiter by resolve(). The waiter gives up after its own time limit and
// removes its entry. Thread-safe: the id counter and the waiter table have a
// mutex each, never held together, and neither is held while a request waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

class EditorRpcRegistry {
 public:
  // A new id and the receiving end of its channel.
  [[nodiscard]] std::pair<std::uint64_t, OneShotReceiver<nlohmann::json>> allocate();
  // Hands `value` to the waiter of `id`; an unknown, answered or expired id
  // (and id 0, which "setClosing" uses) drops it silently.
  void resolve(std::uint64_t id, nlohmann::json value);
  // Forgets the waiter of `id`.
  void remove(std::uint64_t id);
  // How many requests wait for their answer now.
  [[nodiscard]] std::size_t waiting();

 private:
  std::mutex id_mutex_;
  std::uint64_t last_id_ = 0;
  std::mutex waiters_mutex_;
  std::map<std::uint64_t, OneShotSender<nlohmann::json>> waiters_;
};

}  // namespace quorin::desktop
