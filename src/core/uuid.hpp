// UUIDs: random version 4 from the OS random source, hyphenated formatting in
// either case, and a reader that accepts the usual written forms. Thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorin::core {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 UUID; fails only when the OS random source does.
  [[nodiscard]] static std::expected<Uuid, std::string> new_v4();

  // Accepts, after trimming Unicode White_Space, digits of either case as:
  // 32 digits; the hyphenated 8-4-4-4-12 form; that form in braces; or that
  // form behind "urn:uuid:" (prefix in either case).
  [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);

  [[nodiscard]] std::string lower() const;  // hyphenated, lower case
  [[nodiscard]] std::string upper() const;  // hyphenated, upper case
  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quorin::core
