// Small JPEG previews of camera frames, shown while the camera scans a QR code
// (at most 480 pixels wide) or records a video (at most 640). The frame is
// scaled down by picking pixels, keeps its aspect ratio, loses its alpha and is
// written with JPEG quality 75 (gdk-pixbuf's JPEG writer).
//
// Stateless; callable from any thread, including capture threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/camera_qr_scanner.hpp"

namespace quorin::platform {

// JPEG quality of every preview.
inline constexpr int kPreviewJpegQuality = 75;

// `pixels` are BGRA rows of `bytes_per_row` bytes each (at least 4 × width for
// a well-formed frame); pixels beyond the given bytes are drawn black. None
// for a frame of width or height 0, or when the encoder fails.
[[nodiscard]] std::optional<CameraPreviewFrame> bgra_preview_jpeg(std::uint32_t width, std::uint32_t height,
                                                                  std::size_t bytes_per_row,
                                                                  std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t max_width);

}  // namespace quorin::platform
