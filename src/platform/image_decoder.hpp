// Decoding an image file from its bytes into an 8-bit grey image, for reading
// QR codes from files and pasted pictures. The format is recognised from the
// content, never from a file name; only PNG, JPEG, GIF, WebP and BMP are read
// (gdk-pixbuf with its WebP loader). Untrusted input is bounded before pixels
// are allocated: image dimensions, the frames of an animation, and a file cut
// short are refused with a reason.
//
// Stateless; safe from any thread (each call has its own loader). Decoding a
// large photo takes a while: call it from a blocking job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pairing/grey_image.hpp"

namespace quorin::platform {

// Largest image read: 200 megapixels, the full resolution of the largest phone
// camera sensors (16,320 × 12,240), and 65,535 pixels per side (the JPEG and
// GIF maximum), which leaves room for panoramas.
inline constexpr std::uint64_t kMaxImagePixels = 200'000'000;
inline constexpr std::uint32_t kMaxImageSide = 65'535;
// An animation may hold at most this many frames; a WebP animation is decoded
// whole, so its frames together may hold at most kMaxImagePixels.
inline constexpr std::size_t kMaxImageFrames = 1'000;

// The bounds one decoding works within; the defaults above unless a caller
// (a fuzz target) asks for less.
struct ImageLimits {
  std::uint64_t max_pixels = kMaxImagePixels;
  std::uint32_t max_side = kMaxImageSide;
  std::size_t max_frames = kMaxImageFrames;
  // When set, an image of more pixels is scaled down by a whole factor while
  // it is decoded, so that no more pixels than this are ever held: PNG (not
  // interlaced), JPEG and still WebP images. A larger GIF, BMP or animated
  // WebP is refused. A few megabytes of compressed data can otherwise ask
  // for hundreds of megabytes of pixels.
  std::optional<std::uint64_t> fit_pixels;
  // When set, a decoding that has not finished within it is stopped and refused.
  std::optional<std::chrono::milliseconds> time_limit;
};

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp };

// The format named by the file's first bytes, or none.
[[nodiscard]] std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// The image (the first frame of an animation) as grey: colour weighted as
// luminance (0.2126 R + 0.7152 G + 0.0722 B), transparent pixels shown over
// white; scaled down to `limits.fit_pixels` when it holds more. The error is
// the reason, an English sentence fragment.
[[nodiscard]] std::expected<core::pairing::GreyImage, std::string> decode_grey_image(
    std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});

// One RGB or RGBA pixel row as grey, alpha composited over white.
void rgb_row_to_grey(std::span<const std::uint8_t> row, std::size_t channels, std::span<std::uint8_t> grey);

}  // namespace quorin::platform
