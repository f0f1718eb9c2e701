// The pixel size an image states in its own header, and the limit above
// which a note keeps an image as an attached file instead of showing it.
//
// The web engine decodes an inline image whole, whatever its file size: a
// 20,000 × 20,000 PNG of a few hundred kilobytes takes gigabytes each time
// its note is shown. The size is read from the header wherever it lies (a
// JPEG's frame header after megabytes of metadata, an AVIF's extent after its
// media data), reading only the few bytes each step needs; the format is told
// by the bytes themselves, never by the name or the stated type, as the
// engine does.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorin::core {

// More pixels than this and an image is attached as a file, not shown. The
// main page applies the same number (web/editor/attachments.js).
inline constexpr std::uint64_t kMaxInlineImagePixels = 50'000'000;

struct ImagePixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  [[nodiscard]] std::uint64_t pixels() const { return width * height; }  // each side fits 32 bits
  friend bool operator==(const ImagePixelSize&, const ImagePixelSize&) = default;
};

// The size a PNG, GIF, BMP, WebP, JPEG, AVIF/HEIF or ICO file states, or
// nothing when its header cannot be found or read.
[[nodiscard]] std::optional<ImagePixelSize> stated_image_size(std::span<const std::uint8_t> bytes);

// The same for the bytes of a data URL (base64 or percent-encoded).
[[nodiscard]] std::optional<ImagePixelSize> stated_data_url_image_size(std::string_view data_url);

// The size of an image data URL that states more than kMaxInlineImagePixels,
// or nothing when it may be shown inline.
[[nodiscard]] std::optional<ImagePixelSize> oversized_inline_image(std::string_view data_url);

// What a note says of such an image, wherever it entered: "This image is too
// large to show in a note (20000 × 20000 pixels): it is attached as a file."
[[nodiscard]] std::string oversized_image_text(ImagePixelSize size);

}  // namespace quorin::core
