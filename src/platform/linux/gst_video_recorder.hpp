// VideoRecorder on GStreamer: camera and microphone feed one pipeline that
// shows JPEG previews from the first frame on and, once start_recording is
// called, encodes H.264 video and AAC sound into fragmented MPEG-4 that is
// handed out in segments of about one second (one fragment each), in file
// order. The recorder never writes a file: the caller receives every byte
// through on_segment.
//
// The sources are injectable: by default the first camera of GStreamer's
// device monitor and the PulseAudio microphone; tests and machines without a
// camera give "videotestsrc is-live=true" and "audiotestsrc is-live=true",
// and the same pipeline runs. Without a usable microphone the recording has
// video only, and no error is reported.
//
// Threads: open() and the handle's methods may be called from any thread,
// including from inside a callback. Callbacks arrive on GStreamer's streaming
// threads; on_finished is called exactly once per stopped recorder, after
// the last on_segment of a saving stop.
#pragma once

#include <memory>

#include "platform/linux/gst_camera_qr_scanner.hpp"
#include "platform/video_recorder.hpp"

namespace quorin::platform {

struct RecorderSources {
  CameraSourceFactory video;  // nullptr from the factory: no camera
  CameraSourceFactory audio;  // nullptr from the factory: video without sound
};

// The camera from the device monitor; PulseAudio's source when it can be
// opened here.
[[nodiscard]] RecorderSources default_recorder_sources();

class GstVideoRecorder final : public VideoRecorder {
 public:
  explicit GstVideoRecorder(RecorderSources sources = default_recorder_sources());

  // Unavailable when GStreamer cannot be initialised; a missing camera or
  // encoder reaches on_error and the handle stays valid.
  [[nodiscard]] PlatformResult<std::unique_ptr<RecorderHandle>> open(RecorderCallbacks callbacks) override;

 private:
  RecorderSources sources_;
};

}  // namespace quorin::platform
