// VideoRecorder: records video notes from camera and microphone as a series of
// segments. Callbacks arrive on the platform's own threads.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "platform/camera_qr_scanner.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

struct RecorderCallbacks {
  std::function<void(const CameraPreviewFrame&)> on_preview;
  std::function<void(const core::Bytes&)> on_segment;
  // The outcome of a recording: success, or an error text.
  std::function<void(const std::expected<void, std::string>&)> on_finished;
  std::function<void(const std::string&)> on_error;
};

class RecorderHandle {
 public:
  // Releasing the handle discards the recording (stop(false)).
  virtual ~RecorderHandle() = default;
  // Starts a recording with the next camera frame; segments flow from then on.
  // Called again after a failure, it tries again.
  virtual void start_recording() = 0;
  // Ends the session once: with `save` the outcome goes to on_finished; without,
  // on_finished receives "Recording canceled.".
  virtual void stop(bool save) = 0;
};

class VideoRecorder {
 public:
  virtual ~VideoRecorder() = default;
  [[nodiscard]] virtual bool is_supported() { return true; }
  [[nodiscard]] virtual PlatformResult<std::unique_ptr<RecorderHandle>> open(RecorderCallbacks callbacks) = 0;
};

}  // namespace quorin::platform
