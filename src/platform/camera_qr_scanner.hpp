// CameraQrScanner: scans pairing QR codes from the camera. The callbacks are
// called from the platform's own threads, any number of times, until the
// handle is stopped or released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

// One preview picture.
struct CameraPreviewFrame {
  core::Bytes jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CameraCallbacks {
  std::function<void(const CameraPreviewFrame&)> on_preview;  // optional
  std::function<void(const std::string&)> on_detected;        // decoded QR text
  std::function<void(const std::string&)> on_error;
};

class CameraQrHandle {
 public:
  // Releasing the handle stops the scan.
  virtual ~CameraQrHandle() = default;
  virtual void stop() = 0;
};

class CameraQrScanner {
 public:
  virtual ~CameraQrScanner() = default;
  [[nodiscard]] virtual PlatformResult<std::unique_ptr<CameraQrHandle>> start(CameraCallbacks callbacks) = 0;
};

}  // namespace quorin::platform
