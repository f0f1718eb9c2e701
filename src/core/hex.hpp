// Hexadecimal encoding of byte strings. Thread-safe.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace quorin::core {

[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_upper(std::span<const std::uint8_t> bytes);

// Value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int hex_digit_value(char c);

// Decodes an even number of hexadecimal digits (either case); nothing else is
// accepted.
[[nodiscard]] std::expected<Bytes, std::string> hex_decode(std::string_view text);

}  // namespace quorin::core
