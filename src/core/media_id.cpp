/*
 * Makes video identities and converts them to and from their text forms. Parsing is strict, so
 * each identity has just one accepted spelling, and file names are handled by splitting off the
 * extension and leaving the rest to parse().
 */
#include "core/media_id.hpp"

#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace quorin::core {
namespace {

// Returns -1 for anything but a lower-case digit, which parse() turns into a refusal.
int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

CoreResult<MediaId> MediaId::generate() {
  std::array<std::uint8_t, kSize> bytes{};
  if (auto filled = random_fill(bytes); !filled) return std::unexpected(filled.error());
  return MediaId(bytes);
}

std::optional<MediaId> MediaId::parse(std::string_view text) {
  if (text.size() != 2 * kSize) return std::nullopt;
  std::array<std::uint8_t, kSize> bytes{};
  for (std::size_t i = 0; i < kSize; ++i) {
    const int hi = lower_hex_value(text[2 * i]);
    const int lo = lower_hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 167.
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return MediaId(bytes);
}

std::optional<MediaId> MediaId::from_file_name(std::string_view name) {
  const std::size_t suffix = kExtension.size() + 1;
  // The length test comes first, as the index after it would wrap for a shorter name.
  if (name.size() < suffix || name[name.size() - suffix] != '.' || !name.ends_with(kExtension)) {
    return std::nullopt;
  }
  return parse(name.substr(0, name.size() - suffix));
}

std::string MediaId::to_hex() const {
  return hex_lower(bytes_);
}

std::string MediaId::file_name() const {
  std::string name = to_hex();
  name += '.';
  name += kExtension;
  return name;
}

}  // namespace quorin::core
