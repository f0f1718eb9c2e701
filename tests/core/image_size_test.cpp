/*
 * Checks that an image's pixel size can be read from its header bytes, and that images above a
 * pixel limit are singled out. Headers made by the support helpers go in as raw bytes through
 * bytes_of, or as text through data_url, which base64-encodes them. A header that is cut,
 * misplaced or absent must give no size. The last test compares stated sizes with the limit and
 * checks the words shown for an oversized image.
 */
#include "core/image_size.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "core/base64.hpp"
#include "support/image_headers.hpp"

namespace quorin::core {
namespace image_size_test {
namespace {

using namespace quorin::testing;

// The span points into the string and copies nothing, so the string must outlive it; a temporary
// argument lasts until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + base64_encode(bytes_of(bytes));
}

// Each format's header, wherever it lies: far past the first half megabyte
// in a JPEG or an AVIF; the largest extent or entry where there are several.
TEST(ImageSizeTest, ReadsTheSizeEachFormatStates) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImagePixelSize> size;
  };
  // With 200000 bytes of comments ahead of the frame header, a cut at 150000 falls inside the
  // comments, so no size is left to find.
  std::string truncated_jpeg = jpeg_header(4000, 3000, 200000);
  truncated_jpeg.resize(150000);
  std::string scan_first = jpeg_header(4000, 3000);
  // FF DA starts a scan, and the length 0002 counts only itself. The explicit 4 is needed because
  // a plain C string would end at the zero byte.
  scan_first.insert(20, std::string("\xff\xda\0\x02", 4));
  const Case kCases[] = {
      {"PNG", png_header(20000, 20000), ImagePixelSize{20000, 20000}},
      {"JPEG", jpeg_header(640, 480), ImagePixelSize{640, 480}},
      {"JPEG with 640 KB of comments before its frame header", jpeg_header(16000, 12000, 640 * 1024),
       ImagePixelSize{16000, 12000}},
      {"AVIF with a megabyte of media before its properties", avif_header(9000, 8000, 1 << 20),
       ImagePixelSize{9000, 8000}},
      {"GIF", gif_header(300, 200), ImagePixelSize{300, 200}},
      {"BMP stored top down", bmp_header(12000, 9000), ImagePixelSize{12000, 9000}},
      {"lossless WebP", webp_lossless_header(16000, 16000), ImagePixelSize{16000, 16000}},
      {"extended WebP", webp_extended_header(30000, 20000), ImagePixelSize{30000, 20000}},
      {"icon holding a PNG", ico_with_png(20000, 20000), ImagePixelSize{20000, 20000}},
      {"JPEG cut off before its frame header", truncated_jpeg, std::nullopt},
      {"JPEG whose scan begins before any frame header", scan_first, std::nullopt},
      {"PNG without its header chunk", png_header(10, 10).substr(0, 20), std::nullopt},
      {"not an image", "just some text that is long enough to be read", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stated_image_size(bytes_of(c.bytes)), c.size);
    // The same bytes as a data URL, however written, and whatever type it names.
    EXPECT_EQ(stated_data_url_image_size(data_url("image/png", c.bytes)), c.size);
  }
}

TEST(ImageSizeTest, ReadsDataUrlsAsABrowserDoes) {
  const std::string late = jpeg_header(16000, 12000, 640 * 1024);
  const std::string plain = base64_encode(bytes_of(late));
  std::string wrapped;
  for (std::size_t at = 0; at < plain.size(); at += 76) wrapped += plain.substr(at, 76) + "\r\n";
  // One blank far before the frame header shifts every later character.
  std::string one_blank = base64_encode(bytes_of(late));
  // 5000 is a multiple of four, so the blank falls between two base64 groups; a decoder jumping
  // ahead by fixed offsets would then start inside a group and read wrong bytes.
  one_blank.insert(5000, " ");
  // The extra byte changes the length modulo three, which sets how many = signs the encoding ends
  // with; the loop below removes whatever there are.
  std::string unpadded = data_url("image/jpeg", png_header(20000, 20000) + "x");
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string percent = "data:image/png,";
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15: the first PNG byte, 0x89,
  // gives %89. A negative signed char would index outside kHex.
  for (const unsigned char c : png_header(8000, 7000)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    percent += '%';
    percent += kHex[c >> 4];
    percent += kHex[c & 15];
  }
  struct Case {
    const char* name;
    std::string url;
    std::optional<ImagePixelSize> size;
  };
  const Case kCases[] = {
      {"base64 in wrapped lines", "data:image/jpeg;base64," + wrapped, ImagePixelSize{16000, 12000}},
      {"base64 with one blank before the frame header", "data:image/jpeg;base64," + one_blank,
       ImagePixelSize{16000, 12000}},
      {"base64 without its padding", unpadded, ImagePixelSize{20000, 20000}},
      {"upper-case scheme and parameters",
       "DATA:image/png;name=x.png;BASE64," + base64_encode(bytes_of(png_header(7, 9))), ImagePixelSize{7, 9}},
      {"percent-encoded bytes", percent, ImagePixelSize{8000, 7000}},
      {"no comma", "data:image/png;base64", std::nullopt},
      {"not a data URL", "https://example.com/a.png", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stated_data_url_image_size(c.url), c.size);
  }
}

// Fifty million pixels are still shown; one row more is attached, with the
// same words wherever the image came from.
TEST(ImageSizeTest, OversizedAboveFiftyMillionPixels) {
  // 10000 by 5000 is exactly 50000000 and passes; 10000 by 5001 is 50010000 and comes back with
  // its size. An image without a readable size does not count as oversized.
  EXPECT_FALSE(oversized_inline_image(data_url("image/png", png_header(10000, 5000))));
  EXPECT_EQ(oversized_inline_image(data_url("image/png", png_header(10000, 5001))), (ImagePixelSize{10000, 5001}));
  EXPECT_FALSE(oversized_inline_image(data_url("image/png", "no header at all")));
  EXPECT_EQ(oversized_image_text({20000, 20000}),
            "This image is too large to show in a note (20000 \u00d7 20000 pixels): it is attached as a file.");
}

}  // namespace
}  // namespace image_size_test
}  // namespace quorin::core
