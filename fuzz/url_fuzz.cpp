// The URL splitter on arbitrary text. It must answer, and a host it hands out
// for http or https never holds a byte that could end a host early.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = quorin::core::parse_url(text);
  if (url && url->host && (url->scheme == "http" || url->scheme == "https")) {
    if (url->host->empty()) __builtin_trap();
    for (char c : *url->host) {
      if (c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '%' || (c >= 'A' && c <= 'Z')) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
