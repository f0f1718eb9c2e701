// Field encodings that records name for identifiers and byte strings.
//
// UUIDs are written hyphenated in lower or upper case and read in any of the
// accepted forms; byte strings are padded standard base64, read with ASCII
// whitespace ignored. Readers work on a JsonSource and record their failure
// there. Stateless; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/json_reader.hpp"
#include "core/uuid.hpp"

namespace quorin::core {

[[nodiscard]] inline std::string uuid_lower(const Uuid& id) {
  return id.lower();
}
[[nodiscard]] inline std::string uuid_upper(const Uuid& id) {
  return id.upper();
}
// Reads a UUID field (either case, every accepted form).
[[nodiscard]] Uuid read_uuid_field(JsonSource& source);

[[nodiscard]] std::string base64_field(std::span<const std::uint8_t> bytes);
[[nodiscard]] Bytes read_base64_field(JsonSource& source);
// null reads as absent; any other value must be a base64 string.
[[nodiscard]] std::optional<Bytes> read_base64_field_opt(JsonSource& source);

// Decodes padded standard base64 after removing space, tab, line feed, form
// feed and carriage return (the text is copied only when it holds any).
[[nodiscard]] std::expected<Bytes, std::string> decode_b64_tolerant(std::string_view text);

}  // namespace quorin::core
