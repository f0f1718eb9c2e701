/*
 * Turns raw response header lines into a kind with cleaned text, and reads a declared body length
 * without letting the number grow unchecked.
 */
#include "core/s3/response_header.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace quorin::core::s3 {
namespace {

// Header values holding anything but visible ASCII, spaces and tabs are left out.
bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

}  // namespace

ResponseHeaderLine read_response_header_line(std::string_view line) {
  ResponseHeaderLine read;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    read.kind = ResponseHeaderLine::Kind::Status;
    const std::size_t space = line.find(' ');
    // "HTTP/1.1 200 OK" gives true; a status line without a space gives false, because npos is
    // tested before anything is added to it.
    read.success_status = space != std::string_view::npos && line.substr(space + 1).starts_with('2');
    return read;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return read;
  const std::string_view value = trim_unicode_whitespace(line.substr(colon + 1));
  if (!is_plain_header_value(value)) return read;
  read.kind = ResponseHeaderLine::Kind::Field;
  read.name = ascii_lower(trim_unicode_whitespace(line.substr(0, colon)));
  read.value = std::string(value);
  return read;
}

std::uint64_t declared_content_length(std::string_view value, std::uint64_t cap) {
  std::uint64_t length = 0;
  for (char c : value) {
    // The cap is compared before each digit is added. With cap 100, "123" returns 123, because 12
    // was the last value tested, while "1234" returns 0 at the 4.
    if (c < '0' || c > '9' || length > cap) return 0;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

}  // namespace quorin::core::s3
