// ReplyRegistry<Answer>: requests sent to a page that wait for the page's
// answer. A request gets an id (from 1, per registry) and a one-shot channel;
// the page's answer arrives through an IPC command and resolve() hands it to
// the waiter. An id that is unknown, already answered or removed (and id 0,
// which no request gets) drops its answer. A request may name a taker that
// sees its answer first, where it arrives: on the thread that resolves,
// before resolve() returns, whether the waiter still waits or gave up
// (give_up); the waiter gets what the taker makes of it. So an answer that
// carries the user's edits is never dropped for being late, and is acted on
// before the page hears that it was delivered, in the order answers arrive.
//
// Thread-safe: the id counter and the waiter table have a mutex each, never
// held together; takers run and answers are sent after the table's lock is
// released, and neither lock is held while a request waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

template <typename Answer>
class ReplyRegistry {
 public:
  // Sees an answer where it arrives and returns what its waiter is handed.
  using Taker = std::function<Answer(Answer)>;

  // Requests given up on whose late answer is still taken, at most: a page
  // that never answers them costs no more than this.
  static constexpr std::size_t kMaxAwaitedLate = 16;

  // A new id and the receiving end of its channel; `take`, when given, sees
  // the answer before the waiter, and even after the waiter gave up.
  [[nodiscard]] std::pair<std::uint64_t, OneShotReceiver<Answer>> allocate(Taker take = {}) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(id_mutex_);
      id = ++last_id_;
    }
    auto [sender, receiver] = make_one_shot<Answer>();
    {
      std::lock_guard lock(waiters_mutex_);
      waiters_.insert_or_assign(id, Waiter{std::move(sender), std::move(take), false});
    }
    return {id, std::move(receiver)};
  }

  // Hands `answer` to the taker of `id`'s request, if it has one, and what
  // comes of it to the waiter of `id`, once; a waiter that stopped waiting
  // gets nothing.
  void resolve(std::uint64_t id, Answer answer) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard lock(waiters_mutex_);
      auto it = waiters_.find(id);
      if (it == waiters_.end()) return;
      waiter.emplace(std::move(it->second));
      waiters_.erase(it);
    }
    if (waiter->take) answer = waiter->take(std::move(answer));
    waiter->sender.send(std::move(answer));
  }

  // The waiter of `id` stops waiting: the request is forgotten, unless it
  // has a taker, which then still takes the answer when it comes (the
  // oldest of more than kMaxAwaitedLate such requests is forgotten).
  void give_up(std::uint64_t id) {
    std::lock_guard lock(waiters_mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    if (!it->second.take) {
      waiters_.erase(it);
      return;
    }
    it->second.given_up = true;
    std::size_t awaited = waiters_.size() - waiting_locked();
    for (auto oldest = waiters_.begin(); awaited > kMaxAwaitedLate && oldest != waiters_.end();) {
      if (oldest->second.given_up) {
        oldest = waiters_.erase(oldest);
        --awaited;
      } else {
        ++oldest;
      }
    }
  }

  // Forgets the request of `id`, whatever it answers later.
  void remove(std::uint64_t id) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.erase(id);
  }

  // How many requests wait for their answer now (not those only a taker
  // still waits for).
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(waiters_mutex_);
    return waiting_locked();
  }

  // How many given-up requests still take a late answer.
  [[nodiscard]] std::size_t awaited_late() {
    std::lock_guard lock(waiters_mutex_);
    return waiters_.size() - waiting_locked();
  }

  // Answers every open request with what `make_answer()` returns and empties
  // the table; ids go on counting. No taker sees a made-up answer.
  template <typename MakeAnswer>
  void answer_all(MakeAnswer make_answer) {
    std::map<std::uint64_t, Waiter> taken;
    {
      std::lock_guard lock(waiters_mutex_);
      taken.swap(waiters_);
    }
    for (auto& [id, waiter] : taken) waiter.sender.send(make_answer());
  }

 private:
  struct Waiter {
    OneShotSender<Answer> sender;
    Taker take;             // may be empty
    bool given_up = false;  // only `take` still takes the answer
  };

  std::size_t waiting_locked() const {
    std::size_t count = 0;
    for (const auto& [_, waiter] : waiters_) count += waiter.given_up ? 0 : 1;
    return count;
  }

  std::mutex id_mutex_;
  std::uint64_t last_id_ = 0;  // guarded by id_mutex_
  std::mutex waiters_mutex_;
  std::map<std::uint64_t, Waiter> waiters_;  // guarded by waiters_mutex_
};

}  // namespace quorin::desktop
