// The small HTML entity decoder and the two escapers used when note HTML is
// rewritten: attribute values are decoded once when read and escaped again
// when written, so a value survives any number of rewrites unchanged.
// Pure functions on UTF-8 text; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorin::core {

// Replaces "&name;" for the names lt, gt, amp, quot, apos and nbsp (exact
// case) and numeric references "&#[+]digits;" / "&#x[+]hexdigits;" that give a
// Unicode scalar value (zero included). The entity runs to the next ";" after
// the ampersand; anything else keeps its ampersand and scanning resumes right
// after it. One pass: a decoded "&" never starts another entity.
[[nodiscard]] std::string decode_html_entities(std::string_view text);

// For a value between double quotes: & " < > become entities; the apostrophe stays.
[[nodiscard]] std::string escape_attr(std::string_view text);

// For element content: & < > become entities.
[[nodiscard]] std::string escape_text(std::string_view text);

// The same two escapes, appended to `out` without a temporary copy.
void append_escaped_attr(std::string& out, std::string_view text);
void append_escaped_text(std::string& out, std::string_view text);

}  // namespace quorin::core
