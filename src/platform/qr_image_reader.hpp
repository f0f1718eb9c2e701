// Reading a pairing QR code from an image file's bytes (a chosen file or a
// pasted picture): the image is decoded to grey by the platform's image
// decoder, then searched for QR codes by the core.
//
// Stateless; safe from any thread. Decoding a photo takes a while: call it
// from a blocking job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "platform/image_decoder.hpp"

namespace quorin::platform {

// The pairing text in the image (or, without one, the first QR text found),
// none when the image holds no readable QR code. Other with "Could not decode
// image: " and the reason when the bytes are not a readable PNG, JPEG, GIF,
// WebP or BMP image within the decoder's limits.
[[nodiscard]] core::CoreResult<std::optional<std::string>> decode_qr_from_image_bytes(
    std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});

}  // namespace quorin::platform
