#include "core/sanitize_patterns.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/text.hpp"

namespace quorin::core {
namespace {

// Unicode word characters spelled out for RE2, whose own \w is ASCII-only:
// Alphabetic is the letters, the letter numbers and Other_Alphabetic, which is
// marks except for the circled and squared Latin letters listed here; then the
// marks, decimal digits, connector punctuation and the two join controls.
#define QUORIN_WORD                                                                     \
  R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149})" \
  R"(\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})"

constexpr const char* kMediaTypePattern = "(?i)^video/[" QUORIN_WORD ".+-]{1,60}$";
constexpr const char* kVideoMediaTypePattern = "(?i)^video/[" QUORIN_WORD ".+-]+$";
constexpr std::size_t kMaxVideoSubtypeCharacters = 60;
constexpr const char* kExternalLinkPattern = "(?i)^(?:https?|mailto|tel):";
constexpr const char* kAttachmentUrlPattern = "(?i)^data:(?:[" QUORIN_WORD "!#$&^.+*-]+/[" QUORIN_WORD
                                              "!#$&^.+*-]+)?(?:;[" QUORIN_WORD ".+-]+=[" QUORIN_WORD ".+-]+)*;base64,";
constexpr const char* kImageDataUrlPattern =
    "(?i)^data:image/([" QUORIN_WORD ".+-]+)(?:;[" QUORIN_WORD ".+-]+=[" QUORIN_WORD ".+-]+)*(?:;base64)?,";

#undef QUORIN_WORD

// The formats shown inline as images; anything else becomes an attachment.
constexpr std::array<std::string_view, 13> kRasterSubtypes = {
    "bmp", "gif", "jpg", "png", "apng", "avif", "heic", "heif", "jpeg", "tiff", "webp", "x-icon", "vnd.microsoft.icon"};

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // The Unicode classes repeated up to 60 times need more than RE2's default
  // program budget.
  options.set_max_mem(64 << 20);
  return options;
}

}  // namespace

const re2::RE2& media_type_regex() {
  static const re2::RE2 pattern(kMediaTypePattern, pattern_options());
  return pattern;
}

const re2::RE2& external_link_regex() {
  static const re2::RE2 pattern(kExternalLinkPattern, pattern_options());
  return pattern;
}

const re2::RE2& attachment_url_regex() {
  static const re2::RE2 pattern(kAttachmentUrlPattern, pattern_options());
  return pattern;
}

const re2::RE2& image_data_url_regex() {
  static const re2::RE2 pattern(kImageDataUrlPattern, pattern_options());
  return pattern;
}

bool is_video_media_type(std::string_view text) {
  static const re2::RE2 pattern(kVideoMediaTypePattern, pattern_options());
  if (!matches(pattern, text)) return false;
  // The match proves valid UTF-8 and an ASCII "video/" (no character outside
  // ASCII folds to its letters), so characters are the non-continuation bytes.
  const auto characters =
      std::ranges::count_if(text.substr(6), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return static_cast<std::size_t>(characters) <= kMaxVideoSubtypeCharacters;
}

bool matches(const re2::RE2& pattern, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

std::optional<std::string_view> image_data_url_subtype(std::string_view url) {
  // No character before the data may be a ",", so a match ends at the first
  // one: the pattern is given only the URL up to it, never the data after it
  // (an image's data runs to megabytes).
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view head = url.substr(0, comma + 1);
  re2::StringPiece subtype;
  if (!re2::RE2::PartialMatch(re2::StringPiece(head.data(), head.size()), image_data_url_regex(), &subtype)) {
    return std::nullopt;
  }
  return std::string_view(subtype.data(), subtype.size());
}

bool is_raster_image_subtype(std::string_view subtype) {
  const std::string lower = ascii_lower(subtype);
  return std::ranges::find(kRasterSubtypes, lower) != kRasterSubtypes.end();
}

bool is_raster_image_data_url(std::string_view url) {
  auto subtype = image_data_url_subtype(url);
  return subtype && is_raster_image_subtype(*subtype);
}

}  // namespace quorin::core
