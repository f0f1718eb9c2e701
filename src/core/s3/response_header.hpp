// Reading an HTTP response's header block one line at a time, as the S3
// transport's HTTP client hands the lines over: a status line, a header
// field, or a line to ignore; and the length a "content-length" value
// declares. The server is untrusted: every byte sequence gives an answer.
//
// Pure functions without state; call them from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin::core::s3 {

struct ResponseHeaderLine {
  enum class Kind : std::uint8_t {
    Status,   // "HTTP/..." starts a new header block (an interim answer has one of its own)
    Field,    // "name: value"
    Ignored,  // no colon, a colon first, or a value with control or non-ASCII bytes
  };
  Kind kind = Kind::Ignored;
  bool success_status = false;  // Status: the code after the first space starts with "2"
  std::string name;             // Field: trimmed, lower case
  std::string value;            // Field: trimmed; visible ASCII, spaces and tabs only
};

// One line, its line break included or not.
[[nodiscard]] ResponseHeaderLine read_response_header_line(std::string_view line);

// The length a "content-length" value declares: its decimal digits read
// until the number passes `cap`, so at most ten times `cap` plus nine; 0 for
// a value holding anything but digits, or one that passes `cap` before its end.
[[nodiscard]] std::uint64_t declared_content_length(std::string_view value, std::uint64_t cap);

}  // namespace quorin::core::s3
