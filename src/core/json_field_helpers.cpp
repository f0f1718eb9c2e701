#include "core/json_field_helpers.hpp"

#include <algorithm>
#include <cstring>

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

void write_base64_field(std::span<const std::uint8_t> bytes, bool escape_slash, SecretBytes& out) {
  const std::size_t room =
      (escape_slash ? base64_escaped_capacity(bytes.size()) : base64_encoded_size(bytes.size())) + 2;
  auto* begin = reinterpret_cast<char*>(out.append_space(room));
  char* end = begin;
  *end++ = '"';
  end = escape_slash ? base64_escaped_encode_to(bytes, end) : base64_encode_to(bytes, end);
  *end++ = '"';
  const auto written = static_cast<std::size_t>(end - begin);
  // The escaping encoder may have written a few bytes past its end.
  std::memset(end, 0, std::min(room - written, kBase64EscapedOverhang));
  out.commit_append(written);
}

namespace {

// Decodes `text`, which holds no JSON escapes, after removing whitespace.
std::expected<std::size_t, std::string> decode_tolerant_to(std::string_view text, std::uint8_t* out) {
  if (std::none_of(text.begin(), text.end(), is_b64_whitespace)) return base64_decode_to(text, out);
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!is_b64_whitespace(c)) compact += c;
  }
  return base64_decode_to(compact, out);
}

// Decodes a base64 field as read_raw_string gave it, into `out` (room for
// base64_decoded_capacity(raw.size())).
std::expected<std::size_t, std::string> decode_field_to(std::string_view raw, bool escaped, std::uint8_t* out) {
  if (!escaped) return decode_tolerant_to(raw, out);
  auto decoded = base64_decode_json_text_to(raw, out);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->first == Base64JsonText::Decoded) return decoded->second;
  // Escapes no encoder writes in base64 text: resolve them, then decode.
  const std::string json = "\"" + std::string(raw) + "\"";
  TextSource quoted(json);
  const std::string text = quoted.read_string();
  return decode_tolerant_to(text, out);
}

// The raw text of a base64 field, or nothing after recording a failure.
std::optional<std::string_view> base64_field_text(JsonSource& source, bool& escaped) {
  if (source.peek() != JsonKind::String) {
    fail_invalid_type(source, "base64 text");
    return std::nullopt;
  }
  std::string_view raw = source.read_raw_string(escaped);
  if (!source.ok()) return std::nullopt;
  return raw;
}

}  // namespace

std::expected<Bytes, std::string> decode_b64_tolerant(std::string_view text) {
  Bytes out(base64_decoded_capacity(text.size()));
  auto decoded = decode_tolerant_to(text, out.data());
  if (!decoded) return std::unexpected(decoded.error());
  out.resize(*decoded);
  return out;
}

Bytes read_base64_field(JsonSource& source) {
  bool escaped = false;
  auto raw = base64_field_text(source, escaped);
  if (!raw) return {};
  Bytes out(base64_decoded_capacity(raw->size()));
  auto decoded = decode_field_to(*raw, escaped, out.data());
  if (!decoded) {
    source.fail("invalid base64: " + decoded.error());
    return {};
  }
  out.resize(*decoded);
  return out;
}

SharedBytes read_base64_shared_field(JsonSource& source, SharedBytesPool& pool) {
  bool escaped = false;
  auto raw = base64_field_text(source, escaped);
  if (!raw) return {};
  std::span<std::uint8_t> room = pool.lend(base64_decoded_capacity(raw->size()));
  auto decoded = decode_field_to(*raw, escaped, room.data());
  if (!decoded) {
    source.fail("invalid base64: " + decoded.error());
    return {};
  }
  return pool.share(*decoded);
}

std::optional<Bytes> read_base64_field_opt(JsonSource& source) {
  if (take_null(source)) return std::nullopt;
  Bytes bytes = read_base64_field(source);
  if (!source.ok()) return std::nullopt;
  return bytes;
}

}  // namespace quorin::core
