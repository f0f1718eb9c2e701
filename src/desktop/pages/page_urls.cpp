#include "desktop/pages/page_urls.hpp"

#include <string>

#include "core/json_field_helpers.hpp"
#include "core/text.hpp"
#include "desktop/pages/app_context.hpp"

namespace quorin::desktop::pages {
namespace {

// The header is everything before the first comma, "data:" included.
constexpr std::size_t kShortestHeader = 7;        // "data:" and two more characters
constexpr std::size_t kShortestImageHeader = 11;  // "data:image/"

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space and "%XX" as the byte it spells; a "%" without two hex
// digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first name of a form-encoded payload, or the payload itself when it
// holds no name at all.
core::Bytes decode_form_payload(std::string_view payload) {
  std::size_t start = 0;
  while (start <= payload.size()) {
    std::size_t end = payload.find('&', start);
    if (end == std::string_view::npos) end = payload.size();
    if (end > start) {
      std::string_view piece = payload.substr(start, end - start);
      piece = piece.substr(0, piece.find('='));
      return core::to_bytes(core::to_utf8_lossy(form_decode(piece)));
    }
    start = end + 1;
  }
  return core::to_bytes(payload);
}

}  // namespace

bool is_allowed_app_url(const core::ParsedUrl& url) {
  const std::string scheme = core::ascii_lower(url.scheme);
  const std::string host = core::ascii_lower(url.host.value_or(""));
  return scheme == app_context::kPageScheme && host == app_context::kPageSchemeHost && !url.port;
}

bool is_app_origin(std::string_view origin) {
  return origin == app_context::kPageOrigin;
}

bool is_allowed_external_url(const core::ParsedUrl& url) {
  const std::string scheme = core::ascii_lower(url.scheme);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::optional<core::Bytes> decode_attachment_data_url(std::string_view text) {
  // 1. Prefix and header are tested case-blind; the payload is taken as written.
  const std::string lower = core::ascii_lower(text);
  // 2.
  if (!lower.starts_with("data:")) return std::nullopt;
  // 3.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header(lower.data(), comma);
  const std::string_view payload = text.substr(comma + 1);
  // 4.
  if (header.size() < kShortestHeader) return std::nullopt;
  // 5.
  if (header.ends_with(";base64")) {
    auto decoded = core::decode_b64_tolerant(payload);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  // 6.
  if (header.size() < kShortestImageHeader || !lower.starts_with("data:image/")) return std::nullopt;
  // 7.
  return decode_form_payload(payload);
}

}  // namespace quorin::desktop::pages
