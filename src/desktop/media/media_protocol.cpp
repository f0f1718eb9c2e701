#include "desktop/media/media_protocol.hpp"

#include <charconv>

#include "core/text.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/pages/app_context.hpp"

namespace quorin::desktop::media_protocol {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

unsigned status_of(const MediaReadError& error) {
  switch (error.kind) {
    case MediaReadError::Kind::Locked: return 403;
    case MediaReadError::Kind::NotLocal: return 404;
    case MediaReadError::Kind::InvalidRange: return 416;
    case MediaReadError::Kind::Other: break;
  }
  return 502;
}

bool visible_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::optional<ByteRange> parse_range(std::optional<std::string_view> header) {
  if (!header) return ByteRange{};
  std::string_view text = trim(*header);
  if (!text.starts_with("bytes=")) return std::nullopt;
  text.remove_prefix(6);
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_number(text.substr(0, dash));
  if (!start) return std::nullopt;
  const std::string_view rest = trim(text.substr(dash + 1));
  if (rest.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_number(rest);
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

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

Response respond(AppController& controller, std::string_view method, std::string_view id_text,
                 std::optional<std::string_view> range, const std::optional<std::string>& origin) {
  if (method == "OPTIONS") return plain(204, origin);
  if (method != "GET" && method != "HEAD") return plain(405, origin);
  while (id_text.starts_with('/')) id_text.remove_prefix(1);
  const auto id = core::MediaId::parse(id_text);
  if (!id) return plain(404, origin);
  const auto parsed = parse_range(range);
  if (!parsed) return plain(416, origin);
  auto slice = controller.read_media(*id, parsed->start, parsed->end);
  if (!slice) return plain(status_of(slice.error()), origin);
  if (!visible_ascii(slice->mime)) return plain(500, std::nullopt);
  const std::uint64_t length = slice->data.size();
  const std::uint64_t last = length == 0 ? slice->start : slice->start + length - 1;
  Response out;
  out.status = 206;
  out.headers.emplace_back("Content-Type", slice->mime);
  out.headers.emplace_back("Accept-Ranges", "bytes");
  out.headers.emplace_back("Content-Range", "bytes " + std::to_string(slice->start) + "-" + std::to_string(last) + "/" +
                                                std::to_string(slice->total));
  out.headers.emplace_back("Content-Length", std::to_string(length));
  out.headers.emplace_back("Cache-Control", "no-store");
  if (origin) out.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  if (method == "GET") out.body = std::move(slice->data);
  return out;
}

std::optional<std::string> allowed_origin(std::optional<std::string_view> header) {
  if (!header || !visible_ascii(*header)) return std::nullopt;
  const std::string host(app_context::kPageSchemeHost);
  const std::string forms[] = {std::string(app_context::kPageOrigin), "http://" + host, "https://" + host};
  for (const auto& form : forms) {
    if (*header == form) return form;
  }
  return std::nullopt;
}

}  // namespace quorin::desktop::media_protocol
