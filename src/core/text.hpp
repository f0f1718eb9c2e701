// Small text helpers: the one UTF-8 validator, encoder and lossy decoder of
// the code base, UTF-8 stepping, the White_Space property, trimming, splitting
// and full lower-casing of user-typed text, and the one ASCII case mapping.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::core {

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4),
// or 0 when the bytes there are not one. Overlong forms, surrogates and values
// beyond U+10FFFF are not well-formed.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Whether `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Where to cut `text` at or before `pos` without splitting a UTF-8 sequence:
// `pos` moved back over the continuation bytes there (at most three; in
// ill-formed text with more, `pos` itself).
[[nodiscard]] std::size_t utf8_cut_before(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of the Unicode scalar value `c`.
void append_utf8(char32_t c, std::string& out);

// `bytes` as UTF-8 text: every ill-formed sequence becomes one U+FFFD. An
// ill-formed sequence is the longest start of a well-formed sequence that the
// bytes hold, or a single byte that starts none ("\xE2\x82" is one U+FFFD,
// "\xC0\xAF" two).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// Decodes the code point at `pos` and advances `pos` past it. An ill-formed
// sequence yields U+FFFD and `pos` advances past it, as to_utf8_lossy counts
// it: at least one byte, at most three.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces of `text` between runs of White_Space characters; never empty pieces.
[[nodiscard]] std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Full, locale-independent Unicode lower-casing of UTF-8 text.
[[nodiscard]] std::string to_lower_unicode(std::string_view text);

// ASCII case, for names that formats compare without regard to ASCII case (URL
// schemes and hosts, tag and attribute names, header names, locale subtags).
// Every other byte, UTF-8 included, passes unchanged.
[[nodiscard]] constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);
// Equal once both are ASCII lower-cased.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

// `text` in double quotes with quotes, backslashes and control characters
// escaped: the diagnostic form of texts in error and record descriptions.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace quorin::core
