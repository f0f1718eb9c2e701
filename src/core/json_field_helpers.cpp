/*
 * Turns JSON strings into identifiers and byte strings for the code that reads records. Each
 * reader checks the kind of the next value, takes its text and then decodes it. A failure is
 * recorded in the source and an empty value is returned, so only source.ok() tells a failed read
 * from one that is really empty.
 */
#include "core/json_field_helpers.hpp"

#include "core/base64.hpp"

namespace quorin::core {
namespace {

bool is_b64_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

Uuid read_uuid_field(JsonSource& source) {
  if (source.peek() != JsonKind::String) {
    fail_invalid_type(source, "a UUID string");
    return {};
  }
  std::string text = source.read_string();
  if (!source.ok()) return {};
  auto parsed = Uuid::parse(text);
  if (!parsed) {
    source.fail("UUID parsing failed: " + parsed.error());
    return {};
  }
  return *parsed;
}

std::string base64_field(std::span<const std::uint8_t> bytes) {
  return base64_encode(bytes);
}

std::expected<Bytes, std::string> decode_b64_tolerant(std::string_view text) {
  bool has_whitespace = false;
  for (char c : text) has_whitespace = has_whitespace || is_b64_whitespace(c);
  if (!has_whitespace) return base64_decode(text);
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!is_b64_whitespace(c)) compact += c;
  }
  return base64_decode(compact);
}

Bytes read_base64_field(JsonSource& source) {
  if (source.peek() != JsonKind::String) {
    fail_invalid_type(source, "base64 text");
    return {};
  }
  std::string text = source.read_string();
  if (!source.ok()) return {};
  auto decoded = decode_b64_tolerant(text);
  if (!decoded) {
    source.fail("invalid base64: " + decoded.error());
    return {};
  }
  // The value is moved out of the local result; returning *decoded as it stands would copy all the
  // bytes.
  return std::move(*decoded);
}

// Both null and a failed read give nullopt, so check source.ok() before taking it as absent.
std::optional<Bytes> read_base64_field_opt(JsonSource& source) {
  if (take_null(source)) return std::nullopt;
  Bytes bytes = read_base64_field(source);
  if (!source.ok()) return std::nullopt;
  return bytes;
}

}  // namespace quorin::core
