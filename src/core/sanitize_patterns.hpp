// The four patterns the note sanitizer checks types and URLs with, and the
// raster-image test built on them. Each pattern is compiled once, on first
// use, and shared read-only by every thread afterwards.
//
// "\w" in them means a Unicode word character (alphabetic, mark, decimal
// digit, connector punctuation, join control), "(?i)" folds case the Unicode
// way (so "ſ" matches "s"), and "$" anchors only at the very end of the text,
// so "video/mp4\n" is refused.
#pragma once

#include <optional>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorin::core {

// (?i)^video/[\w.+-]{1,60}$
[[nodiscard]] const re2::RE2& media_type_regex();
// (?i)^(?:https?|mailto|tel):
[[nodiscard]] const re2::RE2& external_link_regex();
// (?i)^data:(?:[\w!#$&^.+*-]+/[\w!#$&^.+*-]+)?(?:;[\w.+-]+=[\w.+-]+)*;base64,
[[nodiscard]] const re2::RE2& attachment_url_regex();
// (?i)^data:image/([\w.+-]+)(?:;[\w.+-]+=[\w.+-]+)*(?:;base64)?,  (group 1: the subtype)
[[nodiscard]] const re2::RE2& image_data_url_regex();

// Whether `text` matches media_type_regex. Decided by a pattern without the
// 60-character bound plus a count of characters: the same answers, without
// compiling the Unicode class sixty times over.
[[nodiscard]] bool is_video_media_type(std::string_view text);

// Whether `text` matches `pattern` (the patterns anchor themselves).
[[nodiscard]] bool matches(const re2::RE2& pattern, std::string_view text);

// The image subtype of an image data URL as written (case kept), or nothing
// when `url` does not match image_data_url_regex.
[[nodiscard]] std::optional<std::string_view> image_data_url_subtype(std::string_view url);

// Whether `subtype`, ASCII lower-cased, names a raster format the editor shows
// inline (png, jpeg, webp, ...).
[[nodiscard]] bool is_raster_image_subtype(std::string_view subtype);

// An image data URL with a raster subtype.
[[nodiscard]] bool is_raster_image_data_url(std::string_view url);

}  // namespace quorin::core
