/*
 * Turns the text of a proxy request into a decision: challenge, refuse or serve. route_request
 * drives the other functions: it first trades the credentials for a window, then checks host and
 * target, and only for a request it serves picks up the range and origin. The range is passed on
 * as text, for parse_range to turn into numbers. Malformed input yields an empty optional instead
 * of an error, and nothing is kept between calls.
 */
#include "desktop/media/media_request.hpp"

#include <charconv>

#include "core/base64.hpp"
#include "desktop/pages/app_context.hpp"
#include "desktop/pages/window_labels.hpp"

namespace quorin::desktop::media_protocol {
namespace {

constexpr std::string_view kHttp = "http://";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// from_chars takes neither blanks nor a plus sign, so both are removed first. The whole text must
// be used up: "+12" gives 12, while "12a", "-5" and a number too large for 64 bits give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool visible_ascii(std::string_view text) {
  for (char c : text) {
    // Bytes above 0x7f are caught on either kind of char: where it is signed they are negative and
    // fall below 0x20.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::optional<ByteRange> parse_range(std::optional<std::string_view> header) {
  if (!header) return ByteRange{};
  std::string_view text = trim(*header);
  if (!text.starts_with("bytes=")) return std::nullopt;
  text.remove_prefix(6);
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // In a suffix range such as "bytes=-500" the text before the dash is empty, so it ends here as
  // none. "bytes=100-" passes and gets an open end below.
  const auto start = parse_number(text.substr(0, dash));
  if (!start) return std::nullopt;
  const std::string_view rest = trim(text.substr(dash + 1));
  if (rest.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_number(rest);
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

std::optional<std::string> allowed_origin(std::optional<std::string_view> header) {
  if (!header || !visible_ascii(*header)) return std::nullopt;
  const std::string host(app_context::kPageSchemeHost);
  const std::string forms[] = {std::string(app_context::kPageOrigin), "http://" + host, "https://" + host};
  // Compared whole and case-sensitively, so a longer origin that merely begins with one of the
  // forms does not match.
  for (const auto& form : forms) {
    if (*header == form) return form;
  }
  return std::nullopt;
}

std::optional<std::string> proxy_token(std::string_view authorization) {
  if (!authorization.starts_with("Basic ")) return std::nullopt;
  auto decoded = core::base64_decode(authorization.substr(6));
  if (!decoded) return std::nullopt;
  const std::string text(decoded->begin(), decoded->end());
  const std::string prefix = std::string(kProxyUser) + ":";
  if (!text.starts_with(prefix)) return std::nullopt;
  // Only the prefix is cut off, so a token may itself contain a colon.
  return text.substr(prefix.size());
}

std::optional<std::string> media_path(std::string_view target) {
  if (!target.starts_with(kHttp)) return std::nullopt;
  target.remove_prefix(kHttp.size());
  const auto slash = target.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Everything up to the first slash is compared, so user info, another port or a longer host name
  // makes the target fail.
  const std::string_view authority = target.substr(0, slash);
  const std::string with_port = std::string(kMediaHost) + ":80";
  if (authority != kMediaHost && authority != with_port) return std::nullopt;
  std::string_view path = target.substr(slash);
  if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  return std::string(path);
}

Route route_request(const RequestHead& head,
                    const std::function<std::optional<std::string>(std::string_view)>& window_of) {
  Route route;
  std::optional<std::string> window;
  if (head.proxy_authorization) {
    if (auto token = proxy_token(*head.proxy_authorization)) window = window_of(*token);
  }
  // An absent, malformed or unknown token all end here, before host and target are looked at; a
  // known token of the wrong window is refused below instead.
  if (!window) return route;  // Challenge
  route.kind = Route::Kind::Refuse;
  const bool media_host = head.host && (*head.host == kMediaHost || *head.host == std::string(kMediaHost) + ":80");
  auto path = media_path(head.target);
  if (*window != kMainWindowLabel || !media_host || !path) return route;
  route.kind = Route::Kind::Serve;
  route.path = std::move(*path);
  // A range with other characters is dropped, not refused; parse_range takes a missing header as
  // the whole video.
  if (head.range && visible_ascii(*head.range)) route.range = std::string(*head.range);
  route.origin = allowed_origin(head.origin);
  return route;
}

}  // namespace quorin::desktop::media_protocol
