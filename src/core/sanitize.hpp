// The note content filter: every note body that comes from the editor, from
// another device, from an opened vault or from an import is reduced to the
// editor's own HTML vocabulary before it is kept or shown, and a note's video
// object to the fields the media store understands.
//
// Pure functions without errors: any input gives an output, in time linear in
// its length. Safe to call from any thread at once; the only shared data are
// the compiled patterns of sanitize_patterns.hpp.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/html_entities.hpp"
#include "core/sanitize_patterns.hpp"

namespace quorin::core {

// One attribute of a start tag: the name ASCII lower-cased, the value with
// its entities decoded.
struct HtmlAttribute {
  std::string name;
  std::string value;

  friend bool operator==(const HtmlAttribute&, const HtmlAttribute&) = default;
};

// The attributes of one start tag in input order; a repeated name keeps its first value.
using HtmlAttributes = std::vector<HtmlAttribute>;

// The value of the first attribute called `name`, or nothing.
[[nodiscard]] std::optional<std::string_view> attr_value(const HtmlAttributes& attributes, std::string_view name);

// Rewrites a note body in one forward pass: allowed elements are written again
// with their allowed attributes, the tags of unknown elements vanish while
// their text stays, scripts, frames, forms and media players vanish with their
// content, images become data-URL images, attachment links or their alt text,
// video placeholders keep only their media fields. Text between tags is
// copied unchanged, but for the prefix of the vault's attachment references
// (shared_attachments.hpp), whose colon is written as "&#58;" wherever it
// stands. Sanitising the result again gives the same bytes.
[[nodiscard]] std::string sanitize_note_html(std::string_view html);

// The fields of a note's video object that are kept ("id", "name", "type",
// "size", "duration", "width", "height", "poster"), each only when well
// formed; nothing when the value is not an object whose "id" is 32 lower-case
// hexadecimal digits, and the caller then drops the video.
[[nodiscard]] std::optional<nlohmann::json> sanitize_note_video(const nlohmann::json& video);

}  // namespace quorin::core
