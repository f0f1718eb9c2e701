/*
 * Converts UUIDs between sixteen raw bytes and their written forms, and makes random ones.
 * Uuid::parse picks the form by length and leaves the digits to parse_digits, while both
 * formatting methods go through format.
 */
#include "core/uuid.hpp"

#include <openssl/rand.h>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

// The caller must pass exactly 36 characters when hyphenated, otherwise 32; both leave 32 digits
// for the 16 bytes, and a longer text would write past them. Positions in errors count from 1
// within the text passed here, without brace or prefix.
std::expected<Uuid, std::string> parse_digits(std::string_view text, bool hyphenated) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::unexpected("invalid group separator at position " + std::to_string(i + 1));
      continue;
    }
    int v = hex_digit_value(c);
    if (v < 0) return std::unexpected("invalid character at position " + std::to_string(i + 1));
    // The first digit of a pair fills the high half: "a3" sets 0xA0, then 0xA3.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  return Uuid(bytes);
}

std::string format(const std::array<std::uint8_t, 16>& bytes, bool upper) {
  std::string digits = upper ? hex_upper(bytes) : hex_lower(bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected("the system random source failed");
  }
  // Sets the version and variant bits and keeps the other 122 random: byte 6 turns from 0x9C into
  // 0x4C, byte 8 from 0xFF into 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view input) {
  std::string_view text = trim_unicode_whitespace(input);
  // 45 is the 9-character prefix plus the 36 of the hyphenated form.
  if (text.size() == 45 && ascii_iequals(text.substr(0, 9), "urn:uuid:")) {
    return parse_digits(text.substr(9), true);
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::unexpected("invalid length: expected length 32 for simple format, found " + std::to_string(text.size()));
}

std::string Uuid::lower() const {
  return format(bytes_, false);
}
std::string Uuid::upper() const {
  return format(bytes_, true);
}

}  // namespace quorin::core
