// The canonical JSON writer and the structural check of stored documents.
//
// Canonical text makes one record give the same bytes on every device: no
// whitespace, members in ascending unsigned byte order of their names, a fixed
// escape set, shortest round-trip numbers. The envelope check bounds nesting
// and refuses repeated member names before a stored document is parsed.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace quorin::core {

// Every canonical write starts in a buffer with room for this many bytes.
inline constexpr std::size_t kCanonicalInitialCapacity = 256;
// Nesting allowed by the envelope check of stored documents.
inline constexpr std::size_t kEnvelopeMaxDepth = 32;

// Appends `text` as one quoted JSON string. Only the quotation mark, the
// backslash, control bytes and (when `escape_slash`) "/" are escaped.
void write_escaped_string(std::string_view text, bool escape_slash, SecretBytes& out);
// The number of bytes write_escaped_string appends for `text`, quotes included.
[[nodiscard]] std::size_t escaped_string_size(std::string_view text, bool escape_slash);
// Appends, without quotes, the escaped form of the longest start of `text`
// that takes at most `room` bytes escaped and splits no UTF-8 sequence; the
// number of bytes of `text` it took. With room for six bytes it takes at
// least one character, so writing a long text a slice at a time always
// advances.
[[nodiscard]] std::size_t write_escaped_prefix(std::string_view text, bool escape_slash, std::size_t room,
                                               SecretBytes& out);

// Appends the canonical text of `value`. nlohmann::json keeps object members in
// a std::map<std::string>, whose order is already ascending unsigned byte order.
void write_canonical_value(const nlohmann::json& value, bool escape_slash, SecretBytes& out);

// The canonical text of a whole value, in a fresh buffer.
[[nodiscard]] SecretBytes canonical_json(const nlohmann::json& value, bool escape_slash);

// Appends a finite double in the canonical form: shortest round-trip digits,
// plain notation with at least one fractional digit when the decimal exponent
// lies in [-5, 15], else d[.ddd]e(+|-)x.
void append_json_float(double value, std::string& out);

// Checks that `bytes` hold exactly one JSON value (then only space, tab, LF or
// CR), that no container lies inside more than `max_depth` others, and, when
// `refuse_duplicates`, that no object repeats a member name (compared after
// unescaping). Fails with JsonTooDeep, DuplicateVaultMetadata or Json.
[[nodiscard]] CoreResult<void> validate_json_envelope(std::span<const std::uint8_t> bytes, std::size_t max_depth,
                                                      bool refuse_duplicates);

// Maps a reader failure met during the envelope check to its CoreError.
[[nodiscard]] CoreError map_depth_error(const JsonError& error);

}  // namespace quorin::core
