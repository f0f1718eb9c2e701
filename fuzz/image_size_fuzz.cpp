// The reader of the pixel size an image states, on arbitrary bytes: it
// answers a size or nothing, in time linear in the bytes, and reads the same
// size from the bytes themselves, from their base64 in a data URL (with and
// without line breaks) and from their percent-encoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base64.hpp"
#include "core/image_size.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto stated = quorin::core::stated_image_size(bytes);
  const std::string encoded = quorin::core::base64_encode(bytes);
  if (quorin::core::stated_data_url_image_size("data:image/png;base64," + encoded) != stated) __builtin_trap();
  std::string wrapped;
  for (std::size_t at = 0; at < encoded.size(); at += 76) wrapped += encoded.substr(at, 76) + "\r\n";
  if (quorin::core::stated_data_url_image_size("data:image/jpeg;base64," + wrapped) != stated) __builtin_trap();
  std::string percent = "data:image/png,";
  for (const std::uint8_t byte : bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    percent += '%';
    percent += kHex[byte >> 4];
    percent += kHex[byte & 15];
  }
  if (quorin::core::stated_data_url_image_size(percent) != stated) __builtin_trap();
  return 0;
}
