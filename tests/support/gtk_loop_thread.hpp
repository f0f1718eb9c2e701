// GtkLoopThread: one thread that initialises GTK and runs its main loop for
// the whole test program, standing in for the application's main thread.
// Tests hand it work with run(), which blocks until the work has run there;
// GTK objects must only be touched through it.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace quorin::testing {

class GtkLoopThread {
 public:
  // Started on first use; GTK needs a display (run under xvfb-run).
  static GtkLoopThread& instance() {
    static GtkLoopThread loop;
    return loop;
  }

  [[nodiscard]] bool initialised() const { return initialised_; }

  template <typename F>
  auto run(F work) -> std::invoke_result_t<F&> {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
    auto result = task.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<decltype(task)*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task, nullptr);
    return result.get();
  }

  // Polls `condition` every 20 ms until it holds or `limit` passes.
  static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  GtkLoopThread() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
      if (ok) loop_ = g_main_loop_new(nullptr, FALSE);
      started.set_value(ok);
      if (ok) g_main_loop_run(loop_);
    });
    initialised_ = ready.get();
  }

  ~GtkLoopThread() {
    if (loop_ != nullptr) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
    }
    thread_.join();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool initialised_ = false;
};

}  // namespace quorin::testing
