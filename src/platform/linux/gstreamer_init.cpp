/*
 * Starts GStreamer at most once per process, tracks per thread whether a pipeline callback is
 * running, and lends a sample's pixels to a caller's function. The three jobs share no state: the
 * start keeps its outcome in function statics, while the mark is thread-local.
 */
#include "platform/linux/gstreamer_init.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quorin::platform {
namespace {

thread_local bool t_in_pipeline_callback = false;

}  // namespace

// Keeping the old value lets scopes nest: an inner one restores true, and the outermost then
// restores false.
PipelineCallbackScope::PipelineCallbackScope() : previous_(std::exchange(t_in_pipeline_callback, true)) {}

PipelineCallbackScope::~PipelineCallbackScope() {
  t_in_pipeline_callback = previous_;
}

bool in_pipeline_callback() {
  return t_in_pipeline_callback;
}

bool with_bgra_frame(GstSample* sample, const std::function<void(const BgraFrame&)>& use) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return false;
  const auto* start = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const std::size_t offset = GST_VIDEO_FRAME_PLANE_OFFSET(&frame, 0);
  // Bytes from the plane's start to the end of the map: 1000 mapped with offset 200 leave 800. An
  // offset past the end gives 0, where the unsigned subtraction would wrap.
  const std::size_t mapped = frame.map[0].size > offset ? frame.map[0].size - offset : 0;
  use(BgraFrame{static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame)),
                static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame)),
                static_cast<std::size_t>(std::max(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), 0)),
                {start, start ? mapped : 0}});
  gst_video_frame_unmap(&frame);
  return true;
}

std::optional<std::string> initialise_gstreamer() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  // Concurrent first callers block here until the one running the lambda is done, so the outcome
  // can be read below without a lock.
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
