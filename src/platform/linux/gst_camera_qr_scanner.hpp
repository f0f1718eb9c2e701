// CameraQrScanner on GStreamer: the camera's frames are converted to BGRx and
// pulled from an appsink, whose streaming thread plays the part of the scan's
// serial queue (see CameraScan for the timing and the one-payload rule).
//
// The source of frames is injectable: by default the first video source that
// GStreamer's device monitor lists (a V4L2 camera); tests give a pipeline
// description such as "filesrc location=qr.png ! decodebin ! imagefreeze".
//
// Threads: start() may be called from any thread; the handle's stop() and its
// release too, including from inside a callback. A stop from outside the
// capture thread waits until the pipeline has stopped, so no callback follows
// it; a stop from the capture thread hands the teardown to GStreamer's own
// thread for it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/camera_qr_scanner.hpp"

typedef struct _GstElement GstElement;  // NOLINT: GStreamer's own spelling

namespace quorin::platform {

// Makes the element frames come from (owned by the caller, floating as
// GStreamer makes them), or nullptr when there is no camera.
using CameraSourceFactory = std::function<GstElement*()>;

// The first "Video/Source" device of GStreamer's device monitor.
[[nodiscard]] GstElement* default_camera_source();
// A source built from a pipeline description (its unlinked pad is the output).
[[nodiscard]] CameraSourceFactory pipeline_camera_source(std::string description);

class GstCameraQrScanner final : public CameraQrScanner {
 public:
  explicit GstCameraQrScanner(CameraSourceFactory source = default_camera_source);

  // Unavailable when GStreamer cannot be initialised. Failures while the
  // capture is assembled or runs reach callbacks.on_error; the handle stays
  // valid and is stopped by its owner.
  [[nodiscard]] PlatformResult<std::unique_ptr<CameraQrHandle>> start(CameraCallbacks callbacks) override;

 private:
  CameraSourceFactory source_;
};

}  // namespace quorin::platform
