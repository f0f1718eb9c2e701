// What may cross between the pages and the rest of the system by URL: the
// navigation filter of every application web view, the filter of links handed
// to the system's default handler, and the decoder of attachment data URLs
// exported by the editor.
//
// Pure functions without state; call them from any thread. The filters take
// URLs already split by core::parse_url, which finds the host the web view
// would contact.
#pragma once

#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/url.hpp"

namespace quorin::desktop::pages {

// True only for URLs of the origin the shell serves its own pages from: the
// page scheme at host "localhost" without a port (any path, query or
// fragment). The same host over http or https, or another port, would be some
// other local process's page.
[[nodiscard]] bool is_allowed_app_url(const core::ParsedUrl& url);

// True only for the serialised origin of the application's pages,
// "quorin://localhost", as a web view sends it in an Origin header.
[[nodiscard]] bool is_app_origin(std::string_view origin);

// True for "http", "https" and "mailto" links, whatever the case of the scheme.
[[nodiscard]] bool is_allowed_external_url(const core::ParsedUrl& url);

// The bytes of a "data:" URL: a payload marked ";base64" (white space inside
// it ignored, padding required), or an "image/" payload written in the form
// encoding (escapes decoded, "+" as a space, ending before the first "=" or
// "&", invalid UTF-8 replaced). None for anything else.
[[nodiscard]] std::optional<core::Bytes> decode_attachment_data_url(std::string_view text);

}  // namespace quorin::desktop::pages
