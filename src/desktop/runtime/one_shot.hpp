// A one-shot reply channel for coroutines on the task runtime.
//
// make_one_shot<T>() gives a Sender and a Receiver. The sender delivers at most
// one value, from any thread; dropping it unsent closes the channel, and the
// receiver then gets nothing (std::nullopt). Awaiting the receiver suspends the
// coroutine without blocking a thread. Cancelling the wait (an aborted task, the
// losing side of a time-out) completes it with nothing and marks the receiver
// gone, so a later send() reports that nobody took the value.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorin::desktop {

namespace detail {

template <typename T>
struct OneShotState {
  // A waiting receiver's completion, already bound to post itself to the
  // receiver's own executor.
  using Handler = std::move_only_function<void(std::optional<T>)>;

  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::optional<Handler> waiting;

  template <typename CompletionHandler>
  static Handler bind(CompletionHandler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    return [handler = std::move(handler), executor](std::optional<T> result) mutable {
      boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
  }

  static void complete(Handler handler, std::optional<T> result) { handler(std::move(result)); }
};

}  // namespace detail

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Delivers the value; false when the receiver is gone (or a value was sent already).
  bool send(T value) { return !offer(std::move(value)); }

  // Delivers the value, or hands it back when nobody takes it: the receiver
  // is gone (its wait was cancelled) or a value was sent already.
  std::optional<T> offer(T value) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return std::optional<T>(std::move(value));
    std::unique_lock lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) return std::optional<T>(std::move(value));
    if (state->waiting) {
      auto handler = std::move(*state->waiting);
      state->waiting.reset();
      state->receiver_gone = true;  // the value is on its way; nobody else can take it
      lock.unlock();
      detail::OneShotState<T>::complete(std::move(handler), std::move(value));
      return std::nullopt;
    }
    state->value = std::move(value);
    return std::nullopt;
  }

 private:
  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->sender_gone = true;
    if (state->waiting) {
      auto handler = std::move(*state->waiting);
      state->waiting.reset();
      lock.unlock();
      detail::OneShotState<T>::complete(std::move(handler), std::nullopt);
    }
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // The sent value, or nothing when the sender was dropped or the wait was cancelled.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto receive(Token token = {}) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [state = state_](auto handler) {
          using State = detail::OneShotState<T>;
          std::unique_lock lock(state->mutex);
          if (state->value || state->sender_gone || state->receiver_gone) {
            std::optional<T> result = std::move(state->value);
            state->value.reset();
            state->receiver_gone = true;
            lock.unlock();
            State::complete(State::bind(std::move(handler)), std::move(result));
            return;
          }
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto bound = State::bind(std::move(handler));
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<State>(state)](boost::asio::cancellation_type) {
              auto s = weak.lock();
              if (!s) return;
              std::unique_lock inner(s->mutex);
              s->receiver_gone = true;
              if (!s->waiting) return;
              auto waiting = std::move(*s->waiting);
              s->waiting.reset();
              inner.unlock();
              State::complete(std::move(waiting), std::nullopt);
            });
          }
          state->waiting.emplace(std::move(bound));
        },
        token);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace quorin::desktop
