/*
 * Thins a stream of camera frames into previews and decode attempts, and ends at the first pairing
 * payload. The capture asks due() about a frame and passes the answer to process(), which previews
 * before it decodes. Both sides share stopped_: stop() and a detection each set it by an exchange,
 * so just one of them ends the scan.
 */
#include "platform/camera_scan.hpp"

#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"
#include "platform/preview_image.hpp"

namespace quorin::platform {
namespace {

// The time points start this far back, so the first frame is decoded and previewed.
constexpr std::chrono::seconds kInitialBacklog{10};

bool bad_geometry(const BgraFrame& frame) {
  return frame.bytes.data() == nullptr || frame.width == 0 || frame.height == 0 ||
         frame.bytes_per_row < std::size_t{4} * frame.width;
}

}  // namespace

void bgra_to_luma(const BgraFrame& frame, core::Bytes& luma) {
  luma.resize(std::size_t{frame.width} * frame.height);
  std::uint8_t* out = luma.data();
  const std::size_t size = frame.bytes.size();
  for (std::size_t y = 0; y < frame.height; ++y) {
    const std::size_t row = y * frame.bytes_per_row;
    for (std::size_t x = 0; x < frame.width; ++x) {
      const std::size_t o = row + 4 * x;
      // Red, at o + 2, is the furthest byte read, so this one test covers all three. With 12 bytes
      // per row, pixel (1, 1) starts at 12 + 4 = 16 and needs at least 19 bytes.
      if (o + 2 < size) {
        // The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the result fits a
        // byte.
        const std::uint32_t b = frame.bytes[o], g = frame.bytes[o + 1], r = frame.bytes[o + 2];
        *out++ = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
      } else {
        *out++ = 0;
      }
    }
  }
}

CameraScan::CameraScan(CameraCallbacks callbacks, Clock::time_point started)
    : callbacks_(std::move(callbacks)),
      last_decode_(started - kInitialBacklog),
      last_preview_(started - kInitialBacklog) {}

void CameraScan::set_request_teardown(std::function<void()> request_teardown) {
  request_teardown_ = std::move(request_teardown);
}

CameraScan::Due CameraScan::due(Clock::time_point now) {
  Due due;
  if (stopped()) return due;
  // The wait restarts from this frame, so a late frame causes no burst: after decodes at 0 and 250
  // ms, the next is due from 450 ms.
  if (now - last_decode_ >= kCameraDecodeInterval) {
    due.decode = true;
    last_decode_ = now;
  }
  if (callbacks_.on_preview && now - last_preview_ >= kCameraPreviewInterval) {
    due.preview = true;
    last_preview_ = now;
  }
  return due;
}

void CameraScan::process(const BgraFrame& frame, Due due) {
  if (stopped() || !due.any() || bad_geometry(frame)) return;
  if (due.preview) {
    auto preview =
        bgra_preview_jpeg(frame.width, frame.height, frame.bytes_per_row, frame.bytes, kCameraPreviewMaxWidth);
    // stop() may come from another thread during the encoding, so the flag is read again.
    if (preview && !stopped()) callbacks_.on_preview(*preview);
  }
  if (!due.decode) return;
  bgra_to_luma(frame, luma_);
  auto text = core::pairing::decode_qr_luma(frame.width, frame.height, luma_);
  // Only a pairing payload ends the scan; the exchange lets exactly one frame
  // deliver it, after the capture was told to stop.
  if (!text || !core::pairing::SyncPairingQR::is_pairing_payload(*text)) return;
  if (stopped_.exchange(true)) return;
  if (request_teardown_) request_teardown_();
  if (callbacks_.on_detected) callbacks_.on_detected(*text);
}

bool CameraScan::stop() {
  return !stopped_.exchange(true);
}

void CameraScan::report_error(const std::string& text) {
  // The order matters: an error after the stop returns before it marks error_reported_.
  if (stopped() || error_reported_.exchange(true)) return;
  if (callbacks_.on_error) callbacks_.on_error(text);
}

}  // namespace quorin::platform
