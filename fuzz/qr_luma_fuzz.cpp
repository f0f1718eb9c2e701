// The QR reader on arbitrary grey images: the first byte gives the width
// (1 to 256 pixels), the rest are the pixels row by row. Any text it returns
// is trimmed and not empty.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pairing/qr_code.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t width = std::uint32_t{data[0]} + 1;
  const std::span<const std::uint8_t> pixels(data + 1, size - 1);
  const auto height = static_cast<std::uint32_t>(pixels.size() / width);
  auto text = quorin::core::pairing::decode_qr_luma(width, height, pixels);
  if (text && (text->empty() || quorin::core::trim_unicode_whitespace(*text).size() != text->size())) {
    __builtin_trap();
  }
  return 0;
}
