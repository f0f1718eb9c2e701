/*
 * Turns one media request into an HTTP response over the runtime's read_served. Checks run
 * cheapest first, so a bad method, id or range is answered before anything is read. The first
 * slice is then read at once, because its mime and total shape the headers and its error picks the
 * status. What that slice leaves over is read later through the rest callback, one piece per call.
 */
#include "desktop/media/media_protocol.hpp"

#include <algorithm>

#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"

namespace quorin::desktop::media_protocol {
namespace {

unsigned status_of(const MediaReadError& error) {
  switch (error.kind) {
    case MediaReadError::Kind::Locked: return 403;
    case MediaReadError::Kind::NotLocal: return 404;
    case MediaReadError::Kind::InvalidRange: return 416;
    case MediaReadError::Kind::Other: break;
  }
  return 502;
}

}  // namespace

Response plain(unsigned status, const std::optional<std::string>& origin) {
  Response out;
  out.status = status;
  out.headers.emplace_back("Cache-Control", "no-store");
  if (origin) {
    out.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    out.headers.emplace_back("Access-Control-Allow-Headers", "Range");
    out.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  }
  return out;
}

Response respond(const std::shared_ptr<AppController>& controller, std::string_view method, std::string_view id_text,
                 std::optional<std::string_view> range, const std::optional<std::string>& origin) {
  if (method == "OPTIONS") return plain(204, origin);
  if (method != "GET" && method != "HEAD") return plain(405, origin);
  while (id_text.starts_with('/')) id_text.remove_prefix(1);
  const auto id = core::MediaId::parse(id_text);
  if (!id) return plain(404, origin);
  const auto parsed = parse_range(range);
  if (!parsed) return plain(416, origin);
  auto slice = media_runtime(*controller).read_served(*id, parsed->start, parsed->end);
  if (!slice) return plain(status_of(slice.error()), origin);
  // The mime goes unchanged into a header, so one that fails this check ends the request with 500
  // and no CORS headers, even when an origin was given.
  if (!visible_ascii(slice->mime)) return plain(500, std::nullopt);
  // The whole range: to its end, or to the video's.
  const std::uint64_t start = slice->start;
  std::uint64_t length = slice->data.size();
  if (slice->total > 0) {
    // Range ends are inclusive and clamped to the video: with total 1000, a request for 200-5000
    // gives last 999 and length 800, though the slice may hold fewer bytes.
    const std::uint64_t last = std::min(parsed->end.value_or(slice->total - 1), slice->total - 1);
    length = last - start + 1;
  }
  // An empty answer would make start + length - 1 wrap below zero when start is 0.
  const std::uint64_t last = length == 0 ? start : start + length - 1;
  Response out;
  out.headers.emplace_back("Content-Type", slice->mime);
  out.headers.emplace_back("Accept-Ranges", "bytes");
  // A HEAD without a range takes the other branch, so it still learns the length.
  if (!range && method == "GET") {
    out.status = 200;
    out.chunked = true;
  } else {
    out.status = 206;
    out.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(slice->total));
    out.headers.emplace_back("Content-Length", std::to_string(length));
  }
  out.headers.emplace_back("Cache-Control", "no-store");
  if (origin) out.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  if (method != "GET") return out;
  // Taken before the move below empties the slice.
  const std::uint64_t sent = slice->data.size();
  out.body = std::move(slice->data);
  if (sent < length) {
    out.rest = [controller, id = *id, next = start + sent, last]() mutable -> std::optional<core::SecretBytes> {
      if (next > last) return core::SecretBytes();
      auto piece = media_runtime(*controller).read_served(id, next, last);
      // An empty piece would mean a finished body to the caller, so a read that yields nothing
      // before last is reported as a failure.
      if (!piece || piece->data.empty()) return std::nullopt;
      next += piece->data.size();
      return std::move(piece->data);
    };
  }
  return out;
}

}  // namespace quorin::desktop::media_protocol
