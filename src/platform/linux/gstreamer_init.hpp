// What the camera QR scanner and the video recorder share of GStreamer: its
// one initialisation for the process, and the mark of a thread running one
// of a pipeline's callbacks.
//
// Threads: initialise_gstreamer from any; the first call initialises, later
// ones return its outcome. The callback mark is per thread.
#pragma once

#include <optional>
#include <string>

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

}  // namespace quorin::platform
