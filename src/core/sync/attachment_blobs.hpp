// Rewriting note HTML between inline attachments and blob references.
//
// Publishing moves every base64 data: URI that stands as a quoted attribute
// value (the text after ="  or =') into a blob object and leaves
// "quorinblob:" and the blob id in its place; receiving puts the URI back.
// The two patterns are matched by hand-written scanners with the
// leftmost-first semantics of these regular expressions:
//   inline attachment: (=["'])(data:[^"'<>\s]*;base64,[A-Za-z0-9+/=]+)
//   blob reference:    (=["'])(quorinblob:([0-9a-f]{64}))(["'])
// where \s is any Unicode White_Space character. An inline attachment is
// moved into a blob only when its quote follows it directly: a reference
// followed by anything else would not be recognised by any receiver, and
// the attachment would be lost to every other device. Both run in time linear in
// the text, whatever it holds, so a note with a 30 MB image costs one pass.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorin::core::sync {

// One match: [begin, end) of the text and its groups (views into the text;
// groups a pattern lacks are empty).
struct HtmlMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view opening;    // "=" and the opening quote
  std::string_view value;      // the data: URI, or the whole reference
  std::string_view blob_id;    // reference only: the 64 hex digits
  std::string_view closing;    // reference only: the closing quote
  bool quote_follows = false;  // inline attachment only: a quote comes right after it

  friend bool operator==(const HtmlMatch&, const HtmlMatch&) = default;
};

enum class HtmlPattern : std::uint8_t { InlineAttachment, BlobReference };

// The leftmost match that begins at or after `from`, or none.
[[nodiscard]] std::optional<HtmlMatch> find_inline_attachment(std::string_view text, std::size_t from);
[[nodiscard]] std::optional<HtmlMatch> find_blob_reference(std::string_view text, std::size_t from);

// Appends the replacement of one match to `out`, or fails.
using HtmlReplacer = std::function<CoreResult<void>(const HtmlMatch& match, std::string& out)>;

// The text with every non-overlapping match, left to right, replaced by the
// replacer's output; the replacer's first error ends it with nothing returned.
[[nodiscard]] CoreResult<std::string> rewrite_html(std::string_view text, HtmlPattern pattern,
                                                   const HtmlReplacer& replacer);

}  // namespace quorin::core::sync
