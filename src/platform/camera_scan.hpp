// One camera QR scan, apart from the camera that feeds it: which frames are
// looked at (one decode every 200 ms, one preview every 80 ms), how a BGRA
// frame becomes a grey image and a preview, and the rule that the first
// pairing payload found stops the scan and is delivered exactly once.
//
// Threads: frames arrive one at a time on the capture thread (due, then
// process); stop() and report_error() may be called from any thread. The
// callbacks are called on the capture thread (preview, detection) or on the
// thread that reports an error, never while a lock of the scan is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "core/bytes.hpp"
#include "platform/camera_qr_scanner.hpp"

namespace quorin::platform {

// Frames are decoded at most this often, and previewed at most this often.
inline constexpr std::chrono::milliseconds kCameraDecodeInterval{200};
inline constexpr std::chrono::milliseconds kCameraPreviewInterval{80};
// Previews of the QR camera are at most this wide.
inline constexpr std::uint32_t kCameraPreviewMaxWidth = 480;

// A BGRA frame as the capture delivers it; rows may be padded.
struct BgraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytes_per_row = 0;
  std::span<const std::uint8_t> bytes;  // height × bytes_per_row when complete
};

// Grey value (77 R + 150 G + 29 B + 128) >> 8 of every pixel, into `luma`
// (width × height bytes, reused between frames); a pixel whose red byte lies
// beyond the given bytes is 0.
void bgra_to_luma(const BgraFrame& frame, core::Bytes& luma);

class CameraScan {
 public:
  using Clock = std::chrono::steady_clock;

  struct Due {
    bool decode = false;
    bool preview = false;
    [[nodiscard]] bool any() const { return decode || preview; }
  };

  // `request_teardown` ends the capture once a payload was found; it is called
  // on the capture thread, so it must not wait for that thread.
  CameraScan(CameraCallbacks callbacks, Clock::time_point started);

  void set_request_teardown(std::function<void()> request_teardown);

  // Capture thread: what this frame is wanted for; restarts the waits it uses.
  [[nodiscard]] Due due(Clock::time_point now);
  // Capture thread: looks at a frame that due() wanted. A frame of bad
  // geometry (no bytes, a zero side, rows shorter than 4 × width) is skipped.
  void process(const BgraFrame& frame, Due due);

  // Any thread: marks the scan stopped; true for the call that stopped it.
  bool stop();
  [[nodiscard]] bool stopped() const { return stopped_.load(); }
  // Any thread: reports a failure of the capture once, unless stopped.
  void report_error(const std::string& text);

 private:
  CameraCallbacks callbacks_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> error_reported_{false};
  std::function<void()> request_teardown_;  // set before the first frame

  // Capture thread only.
  Clock::time_point last_decode_;
  Clock::time_point last_preview_;
  core::Bytes luma_;
};

}  // namespace quorin::platform
