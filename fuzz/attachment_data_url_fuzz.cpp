// The decoder of the attachment data URLs the editor exports, on arbitrary
// text: it answers bytes or nothing, never more than three bytes for each of
// the text's (a byte that is not UTF-8 reads as the three of U+FFFD),
// the same bytes every time, and for a base64 payload exactly what the
// payload spells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "desktop/pages/page_urls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = quorin::desktop::pages::decode_attachment_data_url(text);
  if (!bytes) return 0;
  if (bytes->size() > 3 * size) __builtin_trap();
  if (quorin::desktop::pages::decode_attachment_data_url(text) != bytes) __builtin_trap();
  const auto comma = text.find(',');
  if (comma != std::string_view::npos && text.substr(0, comma).ends_with(";base64")) {
    std::string payload(text.substr(comma + 1));
    std::erase_if(payload, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
    if (quorin::core::base64_decode(payload) != bytes) __builtin_trap();
  }
  return 0;
}
