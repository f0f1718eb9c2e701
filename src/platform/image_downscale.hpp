// Decoding an image too large to hold whole into a smaller grey image: the
// image is scaled down by a whole factor while it is decoded, its pixels
// averaged in squares, so no more than one source row and the small image
// are ever in memory. PNG (libpng, row by row) and still WebP (libwebp's
// scaling decoder) are read this way; the image decoder decides when.
//
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/pairing/grey_image.hpp"

namespace quorin::platform {

// The smallest whole factor that brings `width` × `height` to at most `fit`
// pixels (each side divided, rounded up); 1 when it fits already.
[[nodiscard]] std::uint32_t downscale_factor(std::uint64_t width, std::uint64_t height, std::uint64_t fit);

// The PNG in `bytes`, `width` × `height` pixels, as grey scaled down by
// `factor`, decoded before `deadline` or refused. An interlaced PNG is
// refused: its rows arrive in seven passes, which a whole image must hold.
[[nodiscard]] std::expected<core::pairing::GreyImage, std::string> decode_png_scaled(
    std::span<const std::uint8_t> bytes, std::uint32_t factor, std::chrono::steady_clock::time_point deadline);

// The still WebP in `bytes`, `width` × `height` pixels, as grey scaled down
// by `factor`, decoded before `deadline` or refused.
[[nodiscard]] std::expected<core::pairing::GreyImage, std::string> decode_webp_scaled(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
    std::chrono::steady_clock::time_point deadline);

}  // namespace quorin::platform
