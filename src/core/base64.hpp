// Strict base64 (RFC 4648), standard and URL-safe alphabets.
//
// Decoding is canonical: the text must be exactly what the encoder would write
// (right padding, no whitespace, zero bits in the unused low bits of the last
// symbol), so one byte string has exactly one accepted text. The *_to forms
// write into the caller's memory in one pass, for payloads of many megabytes.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The length of the text base64_encode writes for `size` bytes.
[[nodiscard]] constexpr std::size_t base64_encoded_size(std::size_t size,
                                                        Base64Padding padding = Base64Padding::Padded) {
  return padding == Base64Padding::Padded ? (size + 2) / 3 * 4 : size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}

// Writes the base64_encoded_size(bytes.size()) characters of the text to `out`
// and returns the end of what was written.
char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out,
                       Base64Alphabet alphabet = Base64Alphabet::Standard,
                       Base64Padding padding = Base64Padding::Padded);

// Bytes that base64_escaped_encode_to may write (and then not count) past
// the end of its text.
inline constexpr std::size_t kBase64EscapedOverhang = 16;

// Room that base64_escaped_encode_to needs for `size` bytes: every symbol may
// take two characters, and a few more may be written past the end.
[[nodiscard]] constexpr std::size_t base64_escaped_capacity(std::size_t size) {
  return 2 * base64_encoded_size(size) + kBase64EscapedOverhang;
}

// The length of the text base64_escaped_encode_to writes for `bytes`: the
// plain text's length and one more character for each "/" in it. One pass
// over the bytes, encoding nothing.
[[nodiscard]] std::size_t base64_escaped_size(std::span<const std::uint8_t> bytes);

// Standard padded base64 as it stands inside a JSON string whose "/" are
// escaped: each "/" written as the two characters "\/". Writes to `out`, which
// has room for base64_escaped_capacity(bytes.size()), and returns the end of
// the text.
char* base64_escaped_encode_to(std::span<const std::uint8_t> bytes, char* out);

// The error is a short English description of the first fault.
[[nodiscard]] std::expected<Bytes, std::string> base64_decode(std::string_view text,
                                                              Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                              Base64Padding padding = Base64Padding::Padded);

// Room that the *_decode_to functions need for a text of `size` characters.
[[nodiscard]] constexpr std::size_t base64_decoded_capacity(std::size_t size) {
  return size / 4 * 3 + 3;
}

// base64_decode into `out` (room for base64_decoded_capacity(text.size()));
// returns the number of bytes decoded.
[[nodiscard]] std::expected<std::size_t, std::string> base64_decode_to(
    std::string_view text, std::uint8_t* out, Base64Alphabet alphabet = Base64Alphabet::Standard,
    Base64Padding padding = Base64Padding::Padded);

// The outcome of decoding base64 that stands inside a JSON string.
enum class Base64JsonText {
  Decoded,       // the count of bytes is in the result
  OtherEscapes,  // escapes other than "\/" and whitespace: unescape, then decode
};

// Standard padded base64 as the characters between the quotes of a JSON string
// (escapes not resolved): "\/" stands for "/"; spaces and the escapes \t, \n,
// \f and \r are whitespace and skipped. Writes to `out` (room for
// base64_decoded_capacity(raw.size())); answers OtherEscapes, before any
// decoding fault is reported, when `raw` holds any other escape.
[[nodiscard]] std::expected<std::pair<Base64JsonText, std::size_t>, std::string> base64_decode_json_text_to(
    std::string_view raw, std::uint8_t* out);

}  // namespace quorin::core
