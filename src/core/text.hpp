// Small Unicode helpers for user-typed text: UTF-8 stepping, the White_Space
// property, trimming, splitting and full lower-casing. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::core {

// Decodes the code point at `pos` and advances `pos` past it. Invalid UTF-8
// yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces of `text` between runs of White_Space characters; never empty pieces.
[[nodiscard]] std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// `text` with A-Z turned into a-z and every other byte kept (protocol names:
// HTTP headers, host names, schemes).
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

// Full, locale-independent Unicode lower-casing of UTF-8 text.
[[nodiscard]] std::string to_lower_unicode(std::string_view text);

// Whether `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `bytes` as well-formed UTF-8: every invalid sequence (the longest start of a
// well-formed sequence, or a single byte that starts none) becomes U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// `text` in double quotes with quotes, backslashes and control characters
// escaped: the diagnostic form of texts in error and record descriptions.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace quorin::core
