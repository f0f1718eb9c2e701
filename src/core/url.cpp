/*
 * Takes a URL apart from left to right on a cleaned copy: scheme, authority, user information,
 * port, host. parse_url finds the boundaries and hands the pieces to parse_port and then
 * parse_host, which picks the rules for a bracketed, a special-scheme or any other host. The first
 * rule that is broken ends the parse with one of the fixed texts below, so no partly filled result
 * is returned.
 */
#include "core/url.hpp"

#include <array>

#include "core/text.hpp"

namespace quorin::core {
namespace {

constexpr std::string_view kRelativeUrl = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws", "wss", "ftp", "file"};
  for (auto special : kSpecial) {
    if (scheme == special) return true;
  }
  return false;
}

// Bytes that may not appear in any host.
bool is_forbidden_host_byte(unsigned char c) {
  // The length is given because the list begins with a NUL byte; built from the bare literal, the
  // view would be empty.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes that may not appear in the host of a special scheme once decoded.
bool is_forbidden_domain_byte(unsigned char c) {
  // "%" is refused because decoding runs only once: "%2541" decodes to "%41", and the "%" left
  // over fails here.
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Leading and trailing controls and spaces go; tabs and line breaks inside are
// dropped, as a web view does before it parses.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A "%" without two hex digits behind it is copied as it stands, so decoding cannot fail: "%41b"
// becomes "Ab", "%4" stays "%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6_literal(std::string_view bracketed) {
  // `bracketed` starts with "[" and ends with "]".
  std::string_view inside = bracketed.substr(1, bracketed.size() - 2);
  // At least one colon is required, so "[12]" is refused. The brackets stay part of the host:
  // "[2001:DB8::1]" gives "[2001:db8::1]".
  if (inside.find(':') == std::string_view::npos) return std::unexpected(std::string(kInvalidIpv6));
  std::string host = "[";
  for (char c : inside) {
    if (hex_value(c) < 0 && c != ':' && c != '.') return std::unexpected(std::string(kInvalidIpv6));
    host += ascii_lower(c);
  }
  host += ']';
  return host;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view digits) {
  if (digits.empty()) return std::optional<std::uint16_t>();
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected(std::string(kInvalidPort));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value reaches at most 65535 * 10 + 9 = 655359 and cannot
    // wrap, however long the text is. Leading zeros pass: "0080" is 80.
    if (value > 65535) return std::unexpected(std::string(kInvalidPort));
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

std::expected<std::string, std::string> parse_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return std::unexpected(std::string(kInvalidIpv6));
    return parse_ipv6_literal(text);
  }
  // These hosts are neither decoded nor lower-cased; the check sees the text as written, so "%2F"
  // passes as three ordinary characters.
  if (!special) {
    for (char c : text) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
        return std::unexpected(std::string(kInvalidDomainCharacter));
      }
    }
    return std::string(text);
  }
  // Decoding must come before the check so that an encoded delimiter is caught: "a%2Fb" becomes
  // "a/b" and is refused. Lower-casing follows it too, so "%41.com" becomes "a.com".
  std::string host = percent_decode(text);
  for (char& c : host) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(std::string(kInvalidDomainCharacter));
    }
    c = ascii_lower(c);
  }
  return host;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  // The views taken below point into this copy, so it must outlive them; the result gets strings
  // of its own.
  const std::string input = clean_input(text);

  // 1. The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (input.empty() || !is_ascii_letter(input.front())) return std::unexpected(std::string(kRelativeUrl));
  std::size_t colon = 1;
  while (colon < input.size() && (is_ascii_letter(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::unexpected(std::string(kRelativeUrl));
  ParsedUrl url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += ascii_lower(input[i]);
  std::string_view after(input);
  after.remove_prefix(colon + 1);

  // 2. Where the authority starts, if there is one.
  const bool special = is_special_scheme(url.scheme);
  const bool file = url.scheme == "file";
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special && !file) {
    while (!after.empty() && is_slash(after.front())) after.remove_prefix(1);
    has_authority = true;
  } else if (after.size() >= 2 && is_slash(after[0]) && is_slash(after[1])) {
    after.remove_prefix(2);
    has_authority = true;
  }
  if (!has_authority) {
    url.rest = std::string(after);
    return url;
  }

  // 3. The authority ends at the path, the query or the fragment.
  std::size_t end = 0;
  while (end < after.size() && !is_slash(after[end]) && after[end] != '?' && after[end] != '#') ++end;
  std::string_view authority = after.substr(0, end);
  url.rest = std::string(after.substr(end));

  // 4. User information ends at the last "@"; a port follows the host's ":".
  std::string_view host_and_port = authority;
  if (!file) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) host_and_port = authority.substr(at + 1);
  }
  std::string_view host_text = host_and_port;
  std::string_view port_text;
  bool has_port = false;
  // A colon in a "file" authority is not split off; it reaches parse_host and is refused there.
  if (!file) {
    std::size_t search_from = 0;
    if (host_and_port.starts_with('[')) {
      auto close = host_and_port.find(']');
      if (close == std::string_view::npos) return std::unexpected(std::string(kInvalidIpv6));
      // The search for the port starts behind the bracket, so the address's own colons are
      // skipped: "[::1]:8080" gives port 8080.
      search_from = close + 1;
      if (search_from < host_and_port.size() && host_and_port[search_from] != ':') {
        return std::unexpected(std::string(kInvalidIpv6));
      }
    }
    if (auto port_colon = host_and_port.find(':', search_from); port_colon != std::string_view::npos) {
      host_text = host_and_port.substr(0, port_colon);
      port_text = host_and_port.substr(port_colon + 1);
      has_port = true;
    }
  }
  if (host_text.empty() && (has_port || (special && !file))) return std::unexpected(std::string(kEmptyHost));
  auto port = parse_port(port_text);
  if (!port) return std::unexpected(port.error());
  url.port = *port;

  auto host = parse_host(host_text, special);
  if (!host) return std::unexpected(host.error());
  if (file && *host == "localhost") host->clear();
  url.host = std::move(*host);
  return url;
}

}  // namespace quorin::core
