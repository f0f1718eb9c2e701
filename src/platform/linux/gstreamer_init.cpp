#include "platform/linux/gstreamer_init.hpp"

#include <gst/gst.h>

#include <mutex>
#include <utility>

namespace quorin::platform {
namespace {

thread_local bool t_in_pipeline_callback = false;

}  // namespace

PipelineCallbackScope::PipelineCallbackScope() : previous_(std::exchange(t_in_pipeline_callback, true)) {}

PipelineCallbackScope::~PipelineCallbackScope() {
  t_in_pipeline_callback = previous_;
}

bool in_pipeline_callback() {
  return t_in_pipeline_callback;
}

std::optional<std::string> initialise_gstreamer() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer could not be initialised: ") +
                (error && error->message ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
  });
  return failure;
}

}  // namespace quorin::platform
