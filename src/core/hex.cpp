/*
 * Writes bytes as two digits each, high half first, through one routine that is given the digit
 * set, and reads them back pair by pair, refusing the whole text at the first bad digit.
 */
#include "core/hex.hpp"

namespace quorin::core {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 0x1F gives 1 and 15, hence "1f" or "1F".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return encode(bytes, "0123456789abcdef");
}
std::string hex_upper(std::span<const std::uint8_t> bytes) {
  return encode(bytes, "0123456789ABCDEF");
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<Bytes, std::string> hex_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 2 != 0) return std::unexpected("Odd number of digits.");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    // Both digits are checked before they are joined, since -1 would fill the byte with ones. For
    // "0g" the error names offset 1.
    if (hi < 0 || lo < 0) {
      return std::unexpected("Invalid character at offset " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1) + ".");
    }
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace quorin::core
