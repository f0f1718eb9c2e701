// Pairing QR codes: drawing a text as a QR symbol in a greyscale PNG
// (libqrencode: error correction M, the smallest fitting version, segment modes
// chosen to minimise the length), and finding the pairing text among the QR
// symbols of a grey image (zxing-cpp). Decoding image files into grey images
// is the platform's part; this reads only pixels.
//
// Stateless; every function may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/pairing/grey_image.hpp"

namespace quorin::core::pairing {

// The symbol drawn into a grey image: a white quiet zone of 4 modules around
// it, every module a block of module_size × module_size pixels (0 counts as
// 1), dark modules 0 and the rest 255; the side is module_size × (n + 8) for
// n modules. Other with "QR encoding failed: " and the encoder's reason when
// the text does not fit, "Failed to construct QR image buffer" when the side
// would exceed 16,384 pixels.
[[nodiscard]] CoreResult<GreyImage> render_qr(std::string_view text, std::uint32_t module_size);

// render_qr written as an 8-bit greyscale PNG; Other with "Failed to write QR
// PNG: " and libpng's message when that fails.
[[nodiscard]] CoreResult<Bytes> encode_qr_png(std::string_view text, std::uint32_t module_size);

// The pairing text of a camera frame: none when fewer than width × height
// bytes are given; otherwise decode_luma_image of the first width × height.
[[nodiscard]] std::optional<std::string> decode_qr_luma(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> pixels);

// Every QR symbol the detector finds, in its order; their texts trimmed of
// white space, empty ones dropped. The first pairing payload among them, else
// the first text, else none.
[[nodiscard]] std::optional<std::string> decode_luma_image(GreyImageView image);

}  // namespace quorin::core::pairing
