/*
 * Chains the platform's image decoder to the core's QR search, with pixel and time limits suited
 * to codes.
 */
#include "platform/qr_image_reader.hpp"

#include "core/pairing/qr_code.hpp"

namespace quorin::platform {

ImageLimits qr_image_limits() {
  ImageLimits limits;
  limits.fit_pixels = kQrImagePixels;
  limits.time_limit = kQrImageTimeLimit;
  return limits;
}

core::CoreResult<std::optional<std::string>> decode_qr_from_image_bytes(std::span<const std::uint8_t> bytes,
                                                                        const ImageLimits& limits) {
  // 1-2. The image, as grey.
  auto image = decode_grey_image(bytes, limits);
  // Only a decoding failure gets this prefix; the result of the QR search is returned as the core
  // gives it.
  if (!image) return std::unexpected(core::CoreError::other("Could not decode image: " + image.error()));
  // 3. Its QR codes.
  return core::pairing::decode_luma_image(core::pairing::view_of(*image));
}

}  // namespace quorin::platform
