// Reading one request for the media URL as the web view sends it to the
// loopback media proxy: which window asks (the credentials carry a token made
// for each window), whether it asks for the media URL exactly, and its Range
// and Origin fields. Pure functions of the request's text; the proxy feeds
// them what arrived on a connection, and so may any bytes.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop::media_protocol {

// The host name of the media URL's http form, "http://quorin-media.localhost/<media id>".
inline constexpr std::string_view kMediaHost = "quorin-media.localhost";
// The user name every window sends with its token.
inline constexpr std::string_view kProxyUser = "quorin";

// Whether `text` holds only visible ASCII characters (and spaces): what a
// header value the proxy passes on or sends may hold.
[[nodiscard]] bool visible_ascii(std::string_view text);

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // inclusive
};

// "bytes=START-[END]"; none for a range that is invalid or one this server
// does not serve (several ranges, a suffix range). No header: the whole video.
[[nodiscard]] std::optional<ByteRange> parse_range(std::optional<std::string_view> header);

// The Origin header kept when it is the pages' own origin, in any of its forms.
[[nodiscard]] std::optional<std::string> allowed_origin(std::optional<std::string_view> header);

// The token that a Proxy-Authorization value ("Basic " and the base64 of
// "quorin:" and the token) carries; none for any other value.
[[nodiscard]] std::optional<std::string> proxy_token(std::string_view authorization);

// The path of an absolute-form request target naming the media host
// exactly ("http://quorin-media.localhost" or with ":80", then "/"), without
// its query; none for any other target, such as a host that only starts
// with the media host's name ("http://quorin-media.localhost.evil.test/").
[[nodiscard]] std::optional<std::string> media_path(std::string_view target);

// The fields of a request that decide its answer, as they arrived.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> proxy_authorization;
  std::optional<std::string_view> range;
  std::optional<std::string_view> origin;
};

// What the proxy does with a request: ask for credentials (407), refuse it
// (403: another window, another host), or serve the path to the main window.
struct Route {
  enum class Kind : std::uint8_t { Challenge, Refuse, Serve };
  Kind kind = Kind::Challenge;
  std::string path;                   // Serve only
  std::optional<std::string> range;   // Serve only, when visible ASCII
  std::optional<std::string> origin;  // Serve only, when allowed
};

// `window_of` names the window whose token it is given, or nothing.
[[nodiscard]] Route route_request(const RequestHead& head,
                                  const std::function<std::optional<std::string>(std::string_view)>& window_of);

}  // namespace quorin::desktop::media_protocol
