// Stand-ins for services this build cannot offer. Each fails with a plain
// "not implemented on this platform" text, so the program and its tests run
// without them. Stateless; safe from any thread.
#pragma once

#include "platform/camera_qr_scanner.hpp"
#include "platform/device_authenticator.hpp"
#include "platform/sensitive_clipboard.hpp"
#include "platform/video_recorder.hpp"

namespace quorin::platform {

class UnsupportedSensitiveClipboard final : public SensitiveClipboard {
 public:
  PlatformResult<void> copy_sensitive(std::string_view text, std::chrono::milliseconds clear_after) override;
  void clear_if_owned() override {}
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::optional<core::Bytes> read_image_bytes() override { return std::nullopt; }
};

class UnsupportedCameraQrScanner final : public CameraQrScanner {
 public:
  PlatformResult<std::unique_ptr<CameraQrHandle>> start(CameraCallbacks callbacks) override;
};

class UnsupportedDeviceAuthenticator final : public DeviceAuthenticator {
 public:
  PlatformResult<void> authenticate_device_owner(std::string_view reason) override;
};

// Reports itself unsupported and refuses to open.
class UnsupportedVideoRecorder final : public VideoRecorder {
 public:
  bool is_supported() override { return false; }
  PlatformResult<std::unique_ptr<RecorderHandle>> open(RecorderCallbacks callbacks) override;
};

}  // namespace quorin::platform
