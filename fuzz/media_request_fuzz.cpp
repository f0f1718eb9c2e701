// The media proxy's reading of one request on arbitrary bytes: Beast's HTTP
// parser with the proxy's limits, then the proxy's own routing of what it
// parsed (credentials, target, host, Range, Origin). Whatever arrives, only
// the main window's token is served, only a path of the media host exactly,
// and the fields passed on are visible ASCII.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/media/media_request.hpp"

namespace {

namespace http = boost::beast::http;
namespace mp = quorin::desktop::media_protocol;

constexpr std::string_view kMainToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kSettingsToken = "fedcba9876543210fedcba9876543210";

std::optional<std::string> window_of(std::string_view token) {
  if (token == kMainToken) return std::string("main");
  if (token == kSettingsToken) return std::string("settings");
  return std::nullopt;
}

std::optional<std::string_view> field(const http::request<http::string_body>& request, http::field name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (error || !parser.is_header_done()) return 0;
  const auto& request = parser.get();
  const mp::RequestHead head{request.method_string(),
                             request.target(),
                             field(request, http::field::host),
                             field(request, http::field::proxy_authorization),
                             field(request, http::field::range),
                             field(request, http::field::origin)};
  const mp::Route route = mp::route_request(head, window_of);
  if (route.kind == mp::Route::Kind::Serve) {
    const auto token = head.proxy_authorization ? mp::proxy_token(*head.proxy_authorization) : std::nullopt;
    if (!token || *token != kMainToken) __builtin_trap();
    if (!route.path.starts_with('/') || route.path.find_first_of("?#") != std::string::npos) __builtin_trap();
    if (mp::media_path(head.target) != route.path) __builtin_trap();
    if (route.range && !mp::visible_ascii(*route.range)) __builtin_trap();
    if (route.origin && !mp::allowed_origin(*route.origin)) __builtin_trap();
  }
  if (const auto range = mp::parse_range(head.range)) {
    if (range->end && *range->end < range->start) __builtin_trap();
  }
  return 0;
}
