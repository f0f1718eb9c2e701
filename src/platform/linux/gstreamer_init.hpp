// What the camera QR scanner and the video recorder share of GStreamer: its
// one initialisation for the process, the mark of a thread running one of a
// pipeline's callbacks, and the reading of a sample's BGRA frame.
//
// Threads: initialise_gstreamer from any; the first call initialises, later
// ones return its outcome. The callback mark is per thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/camera_scan.hpp"

using GstSample = struct _GstSample;

namespace quorin::platform {

// Nothing when GStreamer is ready, else the text of why it could not start.
[[nodiscard]] std::optional<std::string> initialise_gstreamer();

// Marks this thread as running a pipeline's callback while it lives: a stop
// from there must not wait for the pipeline, which waits for this very thread.
class PipelineCallbackScope {
 public:
  PipelineCallbackScope();
  ~PipelineCallbackScope();
  PipelineCallbackScope(const PipelineCallbackScope&) = delete;
  PipelineCallbackScope& operator=(const PipelineCallbackScope&) = delete;

 private:
  bool previous_;
};

// Whether this thread is inside a PipelineCallbackScope.
[[nodiscard]] bool in_pipeline_callback();

// Maps the first plane of the sample's video frame for reading and hands it
// to `use`, valid only during the call. False, without a call, when the
// sample carries no frame that maps. A plane shorter than its rows claim is
// handed over as far as it was mapped.
bool with_bgra_frame(GstSample* sample, const std::function<void(const BgraFrame&)>& use);

}  // namespace quorin::platform
