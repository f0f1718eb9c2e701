/*
 * Turns one BGRA frame into a small JPEG: it works out the preview's size, picks one source pixel
 * for each preview pixel, then passes the packed RGB to gdk-pixbuf. The pixbuf borrows the RGB
 * vector without copying or freeing it. The vector is therefore declared first, so that it is
 * destroyed after the pixbuf.
 */
#include "platform/preview_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorin::platform {
namespace {

// The JPEG format's largest side; beyond it the encoder would refuse anyway.
constexpr std::uint64_t kJpegMaxSide = 65'500;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

std::optional<CameraPreviewFrame> bgra_preview_jpeg(std::uint32_t width, std::uint32_t height,
                                                    std::size_t bytes_per_row, std::span<const std::uint8_t> pixels,
                                                    std::uint32_t max_width) {
  // 1. Nothing to show.
  if (width == 0 || height == 0) return std::nullopt;
  // 2-3. The preview's size.
  const std::uint64_t preview_width = std::min(width, max_width);
  // Multiplied in 64 bits, since the product can exceed 32. A 1920 × 1080 frame with max_width 480
  // gives 1080 × 480 / 1920 = 270. The division rounds down, so a 1000 × 1 frame would get height
  // 0 without the lower bound of 1.
  const std::uint64_t preview_height = std::max<std::uint64_t>(std::uint64_t{height} * preview_width / width, 1);
  // A max_width of 0 ends here. The side limit also keeps the int casts below exact, the row
  // stride included (at most 65,500 × 3 = 196,500).
  if (preview_width == 0 || preview_width > kJpegMaxSide || preview_height > kJpegMaxSide) return std::nullopt;
  // 4. Nearest-neighbour picks into packed RGB.
  std::vector<std::uint8_t> rgb(preview_width * preview_height * 3);
  std::uint8_t* out = rgb.data();
  for (std::uint64_t y = 0; y < preview_height; ++y) {
    // Stays below height because y is below preview_height: with 1080 rows shown as 270, the last
    // y, 269, picks row 1076.
    const std::uint64_t source_row = y * height / preview_height;
    for (std::uint64_t x = 0; x < preview_width; ++x) {
      const std::uint64_t source_column = x * width / preview_width;
      const std::uint64_t offset = source_row * bytes_per_row + 4 * source_column;
      // Red, at offset + 2, is the furthest byte read; a buffer that lacks only the last alpha
      // byte still yields that pixel.
      if (offset + 2 < pixels.size()) {
        out[0] = pixels[offset + 2];
        out[1] = pixels[offset + 1];
        out[2] = pixels[offset];
      } else {
        out[0] = out[1] = out[2] = 0;
      }
      out += 3;
    }
  }
  // 5. JPEG at quality 75.
  std::unique_ptr<GdkPixbuf, GObjectUnref> pixbuf(gdk_pixbuf_new_from_data(
      rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(preview_width), static_cast<int>(preview_height),
      static_cast<int>(preview_width * 3), nullptr, nullptr));
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const std::string quality = std::to_string(kPreviewJpegQuality);
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", &error, "quality", quality.c_str(), nullptr)) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  CameraPreviewFrame frame;
  frame.jpeg.assign(reinterpret_cast<const std::uint8_t*>(buffer),
                    reinterpret_cast<const std::uint8_t*>(buffer) + size);
  // GLib allocated the encoder's buffer, so g_free releases it, once the bytes are copied into the
  // frame.
  g_free(buffer);
  frame.width = static_cast<std::uint32_t>(preview_width);
  frame.height = static_cast<std::uint32_t>(preview_height);
  return frame;
}

}  // namespace quorin::platform
