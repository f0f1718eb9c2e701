// Writes a grey image as an 8-bit greyscale PNG (one channel, no alpha, no
// palette) with libpng's default settings. Stateless; safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "core/bytes.hpp"
#include "core/pairing/grey_image.hpp"

namespace quorin::core::pairing {

// The PNG file's bytes, or libpng's message.
[[nodiscard]] std::expected<Bytes, std::string> encode_grey_png(GreyImageView image);

}  // namespace quorin::core::pairing
