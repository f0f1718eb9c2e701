/*
 * Answers each request for an absent service with an error value at once, so callers take their
 * ordinary failure path. The two methods that receive callbacks empty them before building the
 * error.
 */
#include "platform/portable_platform.hpp"

namespace quorin::platform {

PlatformResult<void> UnsupportedSensitiveClipboard::copy_sensitive(std::string_view /*text*/,
                                                                   std::chrono::milliseconds /*clear_after*/) {
  return std::unexpected(PlatformError::message("Clipboard handling is not implemented on this platform yet."));
}

PlatformResult<std::unique_ptr<CameraQrHandle>> UnsupportedCameraQrScanner::start(CameraCallbacks callbacks) {
  callbacks = {};  // released before answering, as a real scanner would on failure
  // The kind here is PermissionDenied, while the recorder below answers Unavailable, so a caller
  // that branches on the kind sees the two refusals differently.
  return std::unexpected(PlatformError::with_text(PlatformError::Kind::PermissionDenied,
                                                  "Camera QR scanning is not implemented on this platform yet."));
}

PlatformResult<void> UnsupportedDeviceAuthenticator::authenticate_device_owner(std::string_view /*reason*/) {
  return std::unexpected(
      PlatformError::message("Device owner authentication is not implemented on this platform yet."));
}

PlatformResult<std::unique_ptr<RecorderHandle>> UnsupportedVideoRecorder::open(RecorderCallbacks callbacks) {
  // A by-value parameter may live until the caller's full expression ends; emptying it here drops
  // whatever the callbacks captured before the error is built.
  callbacks = {};
  return std::unexpected(PlatformError::with_text(PlatformError::Kind::Unavailable,
                                                  "Video recording is not supported on this platform yet."));
}

}  // namespace quorin::platform
