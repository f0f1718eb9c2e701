// Running shell work that must happen on the main thread (looking a window up
// by label, building a window) from whichever thread or task asks for it.
//
// on_main_thread runs the work at once when called on the main thread and
// queues it there otherwise. ask_main_thread does the same and hands back a
// one-shot receiver for the work's result, which a task awaits without
// blocking a thread. Both may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "desktop/runtime/one_shot.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

inline void on_main_thread(shell::Shell& shell, std::function<void()> work) {
  if (shell.is_main_thread()) {
    work();
  } else {
    shell.post(std::move(work));
  }
}

// Runs `work` on the main thread; the caller awaits the returned receiver for
// its result, which is nothing when the main loop discarded the work unrun
// (it is shutting down). Deliberately not a coroutine: g++ 12 destroyed a
// closure handed by value to a coroutine from inside a co_await twice.
template <typename F, typename R = std::invoke_result_t<F&>>
[[nodiscard]] OneShotReceiver<R> ask_main_thread(shell::Shell& shell, F work) {
  auto [sender, receiver] = make_one_shot<R>();
  if (shell.is_main_thread()) {
    sender.send(work());
  } else {
    // The queue wants a copyable function; the work and the sender are shared instead.
    shell.post([job = std::make_shared<F>(std::move(work)),
                reply = std::make_shared<OneShotSender<R>>(std::move(sender))] { reply->send((*job)()); });
  }
  return std::move(receiver);
}

}  // namespace quorin::desktop
