/*
 * Checks the previews bgra_preview_jpeg makes from raw BGRA frames. The tests build frames in
 * memory, pass them with their row length in bytes, and read the JPEG back through gdk-pixbuf.
 * Sizes must match exactly; colours are compared within a tolerance because JPEG is lossy.
 */
#include "platform/preview_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorin::platform {
namespace preview_image_test {
namespace {

// A BGRA frame of one colour; `padding` extra bytes per row hold `pad_value`.
std::vector<std::uint8_t> frame_of(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra,
                                   std::size_t padding = 0, std::uint8_t pad_value = 0) {
  // The buffer starts out full of pad_value and the pixels are written over it, so only the
  // padding keeps that value. Width 64 with padding 24 gives rows of 64 * 4 + 24 = 280 bytes.
  const std::size_t row = std::size_t{width} * 4 + padding;
  std::vector<std::uint8_t> bytes(row * height, pad_value);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) std::copy(bgra.begin(), bgra.end(), bytes.begin() + y * row + x * 4);
  }
  return bytes;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::array<int, 3>> pixels;  // RGB
};

// The preview's JPEG read back with gdk-pixbuf.
Decoded decode_jpeg(const core::Bytes& jpeg) {
  // Any failure below returns this as it stands: 0 × 0 with no pixels.
  Decoded out;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  if (loader == nullptr) return out;
  const bool ok =
      gdk_pixbuf_loader_write(loader, jpeg.data(), jpeg.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns the pixbuf, so its pixels are copied out before the loader is released.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // Rows may be padded, so they are stepped by stride rather than width * channels.
        const guint8* p = data + y * stride + x * channels;
        out.pixels.push_back({p[0], p[1], p[2]});
      }
    }
  }
  g_object_unref(loader);
  return out;
}

// JPEG shifts values a little: 30 matches 26 to 34.
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 4) return false;
  }
  return true;
}

TEST(PreviewImage, SizeKeepsTheAspectRatioWithinTheMaximumWidth) {
  struct Case {
    std::uint32_t width, height, max_width, preview_width, preview_height;
  };
  // 1080 * 480 / 1920 = 270. A frame narrower than the maximum is not enlarged, a height that
  // scales to 0.48 still becomes 1, and height alone (5000) causes no scaling.
  const Case kCases[] = {
      {1920, 1080, 480, 480, 270}, {1920, 1080, 640, 640, 360}, {320, 240, 480, 320, 240},
      {1000, 1, 480, 480, 1},      {7, 5000, 480, 7, 5000},
  };
  for (const Case& c : kCases) {
    const auto bytes = frame_of(c.width, c.height, {40, 80, 120, 255});
    auto preview = bgra_preview_jpeg(c.width, c.height, std::size_t{c.width} * 4, bytes, c.max_width);
    ASSERT_TRUE(preview.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(preview->width, c.preview_width);
    EXPECT_EQ(preview->height, c.preview_height);
    const Decoded decoded = decode_jpeg(preview->jpeg);
    EXPECT_EQ(decoded.width, static_cast<int>(c.preview_width));
    EXPECT_EQ(decoded.height, static_cast<int>(c.preview_height));
  }
}

TEST(PreviewImage, ChannelsPaddingAndMissingBytes) {
  // Blue 10, green 20, red 30 becomes RGB 30, 20, 10; padding bytes of 255
  // never show; rows beyond the given bytes are black.
  const std::uint32_t width = 64, height = 32;
  const std::size_t row = width * 4 + 24;
  auto bytes = frame_of(width, height, {10, 20, 30, 255}, 24, 255);
  auto padded = bgra_preview_jpeg(width, height, row, bytes, 480);
  ASSERT_TRUE(padded.has_value());
  for (const auto& pixel : decode_jpeg(padded->jpeg).pixels) ASSERT_TRUE(near(pixel, {30, 20, 10}));

  // Half of 32 rows of 280 bytes is 4,480 bytes, exactly rows 0 to 15.
  bytes.resize(row * height / 2);
  auto half = bgra_preview_jpeg(width, height, row, bytes, 480);
  ASSERT_TRUE(half.has_value());
  const Decoded decoded = decode_jpeg(half->jpeg);
  ASSERT_EQ(decoded.pixels.size(), std::size_t{width} * height);
  // Rows 2 and 29 lie well away from the cut at row 16, where compression could mix the two
  // colours.
  EXPECT_TRUE(near(decoded.pixels[width * 2 + 5], {30, 20, 10}));
  EXPECT_TRUE(near(decoded.pixels[width * (height - 3) + 5], {0, 0, 0}));
}

TEST(PreviewImage, EmptyFramesHaveNoPreview) {
  // 64 bytes hold a whole 4 × 4 frame, so the last call can fail only for its zero maximum width.
  const std::vector<std::uint8_t> bytes(64, 0);
  EXPECT_FALSE(bgra_preview_jpeg(0, 4, 0, bytes, 480).has_value());
  EXPECT_FALSE(bgra_preview_jpeg(4, 0, 16, bytes, 480).has_value());
  EXPECT_FALSE(bgra_preview_jpeg(4, 4, 16, bytes, 0).has_value());
}

}  // namespace
}  // namespace preview_image_test
}  // namespace quorin::platform
