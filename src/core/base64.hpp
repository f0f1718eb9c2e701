// Strict base64 (RFC 4648), standard and URL-safe alphabets.
//
// Decoding is canonical: the text must be exactly what the encoder would write
// (right padding, no whitespace, zero bits in the unused low bits of the last
// symbol), so one byte string has exactly one accepted text. Thread-safe.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace quorin::core {

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { Padded, Unpadded };

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes,
                                        Base64Alphabet alphabet = Base64Alphabet::Standard,
                                        Base64Padding padding = Base64Padding::Padded);

// The error is a short English description of the first fault.
[[nodiscard]] std::expected<Bytes, std::string> base64_decode(std::string_view text,
                                                              Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                              Base64Padding padding = Base64Padding::Padded);

}  // namespace quorin::core
