#include "platform/linux/gstreamer_init.hpp"

#include <gst/gst.h>

#include <mutex>

namespace quorin::platform {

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
