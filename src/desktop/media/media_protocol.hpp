// The media URL's answers: a video's bytes by range, decrypted on request and
// never written to disk, as HTTP responses the media proxy sends the web view.
//
// Threads: any; respond blocks on the media store or the bucket.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret.hpp"

namespace quorin::desktop {

class AppController;

namespace media_protocol {

// The host name of the media URL's http form, "http://quorin-media.localhost/<media id>".
inline constexpr std::string_view kMediaHost = "quorin-media.localhost";

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  core::SecretBytes body;                                    // decrypted video bytes: wiped when released
};

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // inclusive
};

// "bytes=START-[END]"; none for a range that is invalid or one this server
// does not serve (several ranges, a suffix range). No header: the whole video.
[[nodiscard]] std::optional<ByteRange> parse_range(std::optional<std::string_view> header);

// An empty answer; with an origin, the CORS headers a player's preflight needs.
[[nodiscard]] Response plain(unsigned status, const std::optional<std::string>& origin);

// The answer to a media request from the main window: OPTIONS 204, other
// methods than GET/HEAD 405, a path that is no media id 404, a bad range 416;
// else the slice (206) or the status of the read error (locked 403, not here
// 404, range 416, other 502).
[[nodiscard]] Response respond(AppController& controller, std::string_view method, std::string_view id_text,
                               std::optional<std::string_view> range, const std::optional<std::string>& origin);

// The Origin header kept when it is the pages' own origin, in any of its forms.
[[nodiscard]] std::optional<std::string> allowed_origin(std::optional<std::string_view> header);

}  // namespace media_protocol
}  // namespace quorin::desktop
