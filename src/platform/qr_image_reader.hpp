// Reading a pairing QR code from an image file's bytes (a chosen file or a
// pasted picture): the image is decoded to grey by the platform's image
// decoder, then searched for QR codes by the core.
//
// A pairing code needs far fewer pixels than a photo can hold: an image is
// decoded scaled down to kQrImagePixels at most (a few megabytes of PNG can
// otherwise ask for hundreds of megabytes and half a minute), and decoding
// stops after kQrImageTimeLimit.
//
// Stateless; safe from any thread. Decoding a photo takes a while: call it
// from a blocking job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "platform/image_decoder.hpp"

namespace quorin::platform {

// The largest image file of a code read (a phone photo of one).
inline constexpr std::size_t kQrImageMaxBytes = std::size_t{16} << 20;
// The most pixels an image of a code is decoded to: 4096 × 4096, room for a
// code that fills a tenth of a phone photo's width at several pixels a module.
inline constexpr std::uint64_t kQrImagePixels = 4096 * 4096;
inline constexpr std::chrono::seconds kQrImageTimeLimit{20};

// The limits of one image of a code: the decoder's defaults, scaled down to
// kQrImagePixels, within kQrImageTimeLimit.
[[nodiscard]] ImageLimits qr_image_limits();

// The pairing text in the image (or, without one, the first QR text found),
// none when the image holds no readable QR code. Other with "Could not decode
// image: " and the reason when the bytes are not a readable PNG, JPEG, GIF,
// WebP or BMP image within the limits.
[[nodiscard]] core::CoreResult<std::optional<std::string>> decode_qr_from_image_bytes(
    std::span<const std::uint8_t> bytes, const ImageLimits& limits = qr_image_limits());

}  // namespace quorin::platform
