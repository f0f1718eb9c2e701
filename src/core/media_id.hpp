// MediaId: the identity of one video, 16 random bytes written as 32 lower-case
// hexadecimal digits. The text form names the video in the media index, in the
// media URL and, followed by ".quorinmedia", as its file and bucket object.
// A plain value; safe to copy between threads.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorin::core {

class MediaId {
 public:
  static constexpr std::size_t kSize = 16;
  // The extension of a complete media file, without the dot.
  static constexpr std::string_view kExtension = "quorinmedia";

  explicit MediaId(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}

  // 16 bytes from the OS random source; Crypto when it fails.
  [[nodiscard]] static CoreResult<MediaId> generate();
  // Exactly 32 characters 0-9 or a-f; upper-case digits are refused.
  [[nodiscard]] static std::optional<MediaId> parse(std::string_view text);
  // `parse` of what precedes ".quorinmedia"; any other name gives none.
  [[nodiscard]] static std::optional<MediaId> from_file_name(std::string_view name);

  [[nodiscard]] std::string to_hex() const;
  [[nodiscard]] std::string file_name() const;
  [[nodiscard]] const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

  friend auto operator<=>(const MediaId&, const MediaId&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace quorin::core
