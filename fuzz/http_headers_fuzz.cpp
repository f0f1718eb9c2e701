// The S3 transport's reading of response header lines, on arbitrary bytes
// split at line feeds as the HTTP client hands them over. Every line gives a
// status, a field or nothing; a field's name is lower case without a colon,
// its value trimmed and plain; a declared length stays within its bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/s3/default_s3_transport.hpp"
#include "core/s3/response_header.hpp"
#include "core/s3/s3_http.hpp"

namespace {

using quorin::core::s3::ResponseHeaderLine;

bool plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
}

void check(const ResponseHeaderLine& line) {
  if (line.kind != ResponseHeaderLine::Kind::Field) {
    if (!line.name.empty() || !line.value.empty()) __builtin_trap();
    return;
  }
  for (char c : line.name) {
    if (c == ':' || (c >= 'A' && c <= 'Z')) __builtin_trap();
  }
  for (char c : line.value) {
    if (!plain(c)) __builtin_trap();
  }
  if (!line.value.empty() && (line.value.front() == ' ' || line.value.back() == ' ')) __builtin_trap();
  constexpr std::uint64_t cap = quorin::core::s3::DefaultS3Transport::kMaxResponseBytes;
  if (quorin::core::s3::declared_content_length(line.value, cap) > cap * 10 + 9) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorin::core::s3::HeaderMap headers;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(raw.size());
    ResponseHeaderLine line = quorin::core::s3::read_response_header_line(raw);
    check(line);
    if (line.kind == ResponseHeaderLine::Kind::Status) headers.clear();
    if (line.kind == ResponseHeaderLine::Kind::Field) headers.emplace(std::move(line.name), std::move(line.value));
  }
  // The whole input as one line, as a server without line breaks sends it.
  check(quorin::core::s3::read_response_header_line(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
