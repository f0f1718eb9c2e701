// An 8-bit grey image: one byte per pixel, rows from the top, no padding;
// 0 is black and 255 white. The form in which camera frames and decoded image
// files reach the QR reader. A plain value: one owner at a time.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace quorin::core::pairing {

struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;  // width × height bytes
};

// A grey image held by someone else.
struct GreyImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // at least width × height bytes
};

[[nodiscard]] inline GreyImageView view_of(const GreyImage& image) {
  return {image.width, image.height, image.pixels};
}

}  // namespace quorin::core::pairing
