// Resolving the character references of Evernote export text and appending
// the result as valid UTF-8. The five predefined XML entities and numeric
// references are always decoded; what other names become depends on where
// the text stands (see NamedReferences). Invalid UTF-8 in the text becomes
// U+FFFD. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorin::core::evernote {

enum class NamedReferences : std::uint8_t {
  // Export text: any other name is dropped without trace.
  DropOthers,
  // Note markup text: the XHTML names its document type declares are
  // decoded, any other name is dropped.
  DecodeXhtml,
  // Note markup attribute values: the XHTML names are decoded, any other
  // name is an error.
  DecodeXhtmlStrict,
};

// Appends `raw` with its references resolved. Fails, naming the fault, on an
// "&" that has no ";" before the next "&" or the end, and on a numeric
// reference with bad digits, the value zero or a value that is no Unicode
// scalar value. Positions in the error count from `offset`, where `raw` starts.
[[nodiscard]] std::expected<void, std::string> append_unescaped(std::string& out, std::string_view raw,
                                                                NamedReferences names, std::size_t offset = 0);

// Whether `text` is well-formed UTF-8 (quick over runs of ASCII).
[[nodiscard]] bool is_valid_utf8_text(std::string_view text);

// Appends `text`, each ill-formed UTF-8 sequence replaced by U+FFFD.
void append_utf8_replacing(std::string& out, std::string_view text);

// Appends `text` with & < > " written as "&amp;", "&lt;", "&gt;" and
// "&quot;" (the apostrophe stays): every text the importer puts into HTML.
void append_html_escaped(std::string& out, std::string_view text);
// The length of `text` as append_html_escaped writes it.
[[nodiscard]] std::size_t html_escaped_size(std::string_view text);

}  // namespace quorin::core::evernote
