// ReplyRegistry<Answer>: requests sent to a page that wait for the page's
// answer. A request gets an id (from 1, per registry) and a one-shot channel;
// the page's answer arrives through an IPC command and resolve() hands it to
// the waiter. An id that is unknown, already answered or removed (and id 0,
// which no request gets) drops its answer.
//
// Thread-safe: the id counter and the waiter table have a mutex each, never
// held together; answers are sent after the table's lock is released, and
// neither lock is held while a request waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

template <typename Answer>
class ReplyRegistry {
 public:
  // A new id and the receiving end of its channel.
  [[nodiscard]] std::pair<std::uint64_t, OneShotReceiver<Answer>> allocate() {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(id_mutex_);
      id = ++last_id_;
    }
    auto [sender, receiver] = make_one_shot<Answer>();
    {
      std::lock_guard lock(waiters_mutex_);
      waiters_.insert_or_assign(id, std::move(sender));
    }
    return {id, std::move(receiver)};
  }

  // Hands `answer` to the waiter of `id`, once.
  void resolve(std::uint64_t id, Answer answer) {
    std::optional<OneShotSender<Answer>> waiter;
    {
      std::lock_guard lock(waiters_mutex_);
      auto it = waiters_.find(id);
      if (it == waiters_.end()) return;
      waiter.emplace(std::move(it->second));
      waiters_.erase(it);
    }
    waiter->send(std::move(answer));  // a waiter that gave up drops it
  }

  // Forgets the waiter of `id`.
  void remove(std::uint64_t id) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.erase(id);
  }

  // How many requests wait for their answer now.
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(waiters_mutex_);
    return waiters_.size();
  }

  // Answers every open request with what `make_answer()` returns and empties
  // the table; ids go on counting.
  template <typename MakeAnswer>
  void answer_all(MakeAnswer make_answer) {
    std::map<std::uint64_t, OneShotSender<Answer>> taken;
    {
      std::lock_guard lock(waiters_mutex_);
      taken.swap(waiters_);
    }
    for (auto& [id, waiter] : taken) waiter.send(make_answer());
  }

 private:
  std::mutex id_mutex_;
  std::uint64_t last_id_ = 0;  // guarded by id_mutex_
  std::mutex waiters_mutex_;
  std::map<std::uint64_t, OneShotSender<Answer>> waiters_;  // guarded by waiters_mutex_
};

}  // namespace quorin::desktop
