// GtkMainThread: hands work to the thread that owns GTK, the one that runs the
// GTK main loop. Create it on that thread; afterwards any thread may use it.
// Work is queued on GLib's default main context and runs in the order queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quorin::platform {

class GtkMainThread {
 public:
  // Records the calling thread as GTK's.
  GtkMainThread() : id_(std::this_thread::get_id()) {}

  [[nodiscard]] bool is_current() const { return std::this_thread::get_id() == id_; }

  // Queues `work` on the main loop, even when called on the main thread.
  static void post(std::move_only_function<void()> work);

  // Runs `work` on the main thread and returns its result: at once when called
  // there, otherwise queued and waited for. With a `queue_limit`, work the main
  // loop has not started within it is dropped unrun and the result is nothing
  // (a stopped main loop then cannot hang the caller); work once started is
  // always waited for.
  template <typename T>
  [[nodiscard]] std::optional<T> call(std::move_only_function<T()> work,
                                      std::optional<std::chrono::milliseconds> queue_limit = std::nullopt) const;

 private:
  std::thread::id id_;
};

template <typename T>
std::optional<T> GtkMainThread::call(std::move_only_function<T()> work,
                                     std::optional<std::chrono::milliseconds> queue_limit) const {
  if (is_current()) return work();

  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool abandoned = false;
    std::optional<T> result;
    std::move_only_function<T()> work;
  };
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  post([call] {
    {
      std::lock_guard lock(call->mutex);
      if (call->abandoned) return;
      call->started = true;
    }
    T value = call->work();
    {
      std::lock_guard lock(call->mutex);
      call->result.emplace(std::move(value));
    }
    call->done.notify_all();
  });

  std::unique_lock lock(call->mutex);
  if (queue_limit) {
    call->done.wait_for(lock, *queue_limit, [&] { return call->started || call->result.has_value(); });
    if (!call->started) {
      call->abandoned = true;
      return std::nullopt;
    }
  }
  call->done.wait(lock, [&] { return call->result.has_value(); });
  return std::move(call->result);
}

}  // namespace quorin::platform
