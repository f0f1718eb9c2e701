// The media URL's answers: a video's bytes by range, decrypted on request and
// never written to disk, as HTTP responses the media proxy sends the web view.
// A ranged answer runs to the end of the range asked for (the end of the
// video for an open range): WebKit's media source takes the end of an answer
// for the end of the video and never asks for what follows, so an answer cut
// short stopped playback there and hid an index written at the end of the
// file. Its body is decrypted and sent piece by piece, at most one slice
// (4 MiB) in memory at a time.
//
// A request without a Range header gets the whole video as a 200 without a
// length (chunked): WebKit's player turns on its disk buffering, a decrypted
// copy in an unlinked file under /var/tmp while it plays, for a video whose
// first, unranged answer has a Content-Length, and not for one without. Its
// seeks ask for ranges, which keep their 206 and lengths.
//
// Threads: any; respond and a body's pieces block on the media store or the
// bucket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret.hpp"
#include "desktop/media/media_request.hpp"

namespace quorin::desktop {

class AppController;

namespace media_protocol {

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  // The body's first piece: decrypted video bytes, wiped when released.
  core::SecretBytes body;
  // The pieces after the first of a body longer than one slice, in order:
  // each call gives the next one, an empty piece once the body is whole, or
  // nothing when the video cannot be read further (the body then falls short
  // of its Content-Length, which the player takes for a failed load). Empty
  // for a body that is whole.
  std::function<std::optional<core::SecretBytes>()> rest;
  // Sent chunked, without a Content-Length: the whole video asked for
  // without a range.
  bool chunked = false;
};

// An empty answer; with an origin, the CORS headers a player's preflight needs.
[[nodiscard]] Response plain(unsigned status, const std::optional<std::string>& origin);

// The answer to a media request from the main window: OPTIONS 204, other
// methods than GET/HEAD 405, a path that is no media id 404, a bad range 416;
// else the range asked for up to the video's end (206; a GET without a range:
// the whole video, 200 chunked) or the status of the
// first slice's read error (locked 403, not here 404, range 416, other 502).
// The body's later pieces read through `controller`, which they keep.
[[nodiscard]] Response respond(const std::shared_ptr<AppController>& controller, std::string_view method,
                               std::string_view id_text, std::optional<std::string_view> range,
                               const std::optional<std::string>& origin);

}  // namespace media_protocol
}  // namespace quorin::desktop
