// Splitting an absolute URL into scheme, host, port and the rest, the way a
// web view's URL parser sees them.
//
// Callers that decide by host (the page navigation filter, the storage
// provider detection) must see the host the web view will actually contact,
// so the rules for where the host starts and ends follow the WHATWG URL
// standard for the special schemes (http, https, ws, wss, ftp, file): "\" ends
// the authority like "/", the last "@" ends the user information, slashes
// after the scheme are optional, and the host is percent-decoded and
// lower-cased. Other schemes have a host only after "//", kept as written.
// Internationalised host names are not mapped; such a host is kept as
// decoded bytes. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::core {

struct ParsedUrl {
  std::string scheme;                 // ASCII lower case
  std::optional<std::string> host;    // none when the URL has no authority; may be empty
  std::optional<std::uint16_t> port;  // none when not written
  std::string rest;                   // path, query and fragment as written

  friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};

// Fails with a short English text ("relative URL without a base", "empty
// host", "invalid port number", "invalid domain character", "invalid IPv6
// address") for a text that is not an absolute URL.
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

}  // namespace quorin::core
