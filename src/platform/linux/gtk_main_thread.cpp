#include "platform/linux/gtk_main_thread.hpp"

#include <glib.h>

namespace quorin::platform {
namespace {

using Work = std::move_only_function<void()>;

gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
  delete static_cast<Work*>(data);
}

}  // namespace

void GtkMainThread::post(std::move_only_function<void()> work) {
  // An idle source on the default context never runs in the calling thread,
  // unlike g_main_context_invoke, which runs at once when the loop is idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), free_work);
}

}  // namespace quorin::platform
