// What a note's row in the list shows of its body, read from the sanitised
// body: the text of its first paragraph or list item, cut as a row cuts it,
// and the spellings of its tags in order of first appearance. The back end
// sends these with the list, so the page draws its rows before the bodies
// arrive; once a body is there, the page reads the same from its own parse
// of it, and that reading stands.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::core {

// The longest row text, in UTF-16 code units, before an ellipsis is added.
inline constexpr std::size_t kRowTextLimit = 160;

struct NoteListing {
  // The trimmed text of the first `p` or `li`, cut to kRowTextLimit code
  // units followed by "…"; empty without one.
  std::string excerpt;
  // "#word" spellings, one per tag (tags compare by their lower-cased form),
  // first spelling first.
  std::vector<std::string> tags;

  friend bool operator==(const NoteListing&, const NoteListing&) = default;
};

// Reads `html`, a body as the sanitiser writes it (every element closed,
// text and attribute values escaped).
[[nodiscard]] NoteListing list_note_body(std::string_view html);

// `text` cut as a row cuts it: up to kRowTextLimit UTF-16 code units, never
// inside a character, then "…" when something was cut.
[[nodiscard]] std::string row_text(std::string_view text);

}  // namespace quorin::core
