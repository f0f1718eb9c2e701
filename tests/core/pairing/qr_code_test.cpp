/*
 * Drives QR rendering, PNG encoding and decoding with fixed texts and hand-built greyscale images.
 * Rendering is checked first by geometry (side length, solid modules, quiet zone), then by an
 * outside reader that sees the PNG on disk. The decode tests render a text, in some cases paste
 * the symbols onto a white canvas, and hand the pixels back to the decoder. Helpers share one
 * layout: row by row, one byte per pixel, 0 for dark and 255 for white.
 */
#include "core/pairing/qr_code.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/pairing/grey_png.hpp"
#include "core/pairing/pairing_constants.hpp"

namespace quorin::core::pairing {
namespace qr_code_test {
namespace {

// Adjacent literals join with no gap, so the split points may move, but the tests compare the
// whole text character by character.
constexpr std::string_view kPairingText =
    "quorinnote-sync:v2:sync:eyJzMyI6eyJhY2Nlc3NLZXlJZCI6IkFLIiwiYnVja2V0IjoiYiIsImVuZHBvaW50IjoiaHR0cHM6Ly9zMy5leGFt"
    "cGxlLmNvbSIsInBhdGhTdHlsZSI6ZmFsc2UsInByZWZpeCI6IiIsInJlZ2lvbiI6InVzLWVhc3QtMSIsInNlY3JldEFjY2Vzc0tleSI6IlNLIn0s"
    "InYiOjIsInZhdWx0SUQiOiIwZjFlMmQzYy00YjVhLTQ5NzgtODY5NS1hNGIzYzJkMWUwZjkifQ";

// The modules per side of a rendered symbol.
std::uint32_t modules_of(const GreyImage& image, std::uint32_t module_size) {
  // Inverts the side formula: HELLO at 3 pixels per module is 87 wide, and 87 / 3 - 8 = 21
  // modules. A module size of 0 would divide by zero.
  return image.width / module_size - 2 * kQuietZoneModules;
}

// Pastes `image` into `canvas` with its top-left corner at (left, top).
void paste(GreyImage& canvas, const GreyImage& image, std::uint32_t left, std::uint32_t top) {
  // Copies row by row because the two images have different strides. Nothing is clipped, so the
  // caller must pick a canvas on which the whole image fits at (left, top).
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::copy_n(image.pixels.begin() + std::ptrdiff_t{y} * image.width, image.width,
                canvas.pixels.begin() + std::ptrdiff_t{top + y} * canvas.width + left);
  }
}

GreyImage blank(std::uint32_t width, std::uint32_t height) {
  return {width, height, Bytes(width * height, 255)};
}

GreyImage rendered(std::string_view text, std::uint32_t module_size) {
  auto image = render_qr(text, module_size);
  // EXPECT rather than ASSERT, because ASSERT needs a void function. A failed render is recorded
  // and the caller carries on with a default image.
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().debug());
  return image ? std::move(*image) : GreyImage{};
}

// Runs Debian's zbarimg (a QR reader we did not write) on a PNG file.
std::string zbarimg_text(const std::filesystem::path& png) {
  // Disables every barcode type, then enables QR alone. The path goes through the shell in single
  // quotes, so it must not contain one. With stderr dropped, a missing zbarimg shows up as an
  // empty text.
  const std::string command = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png.string() + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  // Drops just the one newline that zbarimg adds after the symbol. Trimming more would hide
  // whether trailing spaces in the text survived.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::uint32_t big_endian_at(const Bytes& bytes, std::size_t offset) {
  // Each high byte is widened before its shift, since a plain byte promotes to signed int and a
  // shift by 24 could overflow it. Bytes 00 00 00 84 (hex) give 132. The caller guarantees four
  // bytes from offset.
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

TEST(QrRender, SideIsModuleSizeTimesModulesPlusQuietZone) {
  struct Case {
    std::string_view text;
    std::uint32_t module_size;
    std::uint32_t side;
  };
  // Sides follow (modules + 8) * module size, the 8 being four quiet modules on both edges: (25 +
  // 8) * 4 = 132. Module size 0 gives the same 33 as size 1.
  const Case kCases[] = {
      {"abcdefghijklmnopqrst", 4, 132},  // 20 bytes: version 2, 25 modules
      {"abcdefghijklmnopqrst", 1, 33},
      {"abcdefghijklmnopqrst", 0, 33},
      {"1234567890123456789012345678901234567890", 2, 66},  // numeric segment keeps it at version 2
      {"HELLO", 3, 87},                                     // version 1, 21 modules
  };
  for (const Case& c : kCases) {
    GreyImage image = rendered(c.text, c.module_size);
    EXPECT_EQ(image.width, c.side) << c.text << " @" << c.module_size;
    EXPECT_EQ(image.height, c.side);
    EXPECT_EQ(image.pixels.size(), std::size_t{c.side} * c.side);
  }
}

TEST(QrRender, ModulesAreSolidBlocksInsideAWhiteQuietZone) {
  const std::uint32_t s = 3;
  GreyImage image = rendered("HELLO", s);
  const std::uint32_t quiet = kQuietZoneModules * s;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t pixel = image.pixels[std::size_t{y} * image.width + x];
      ASSERT_TRUE(pixel == 0 || pixel == 255);
      // For HELLO at size 3 the image is 87 wide and the quiet zone 12, so the white band covers
      // coordinates 0 to 11 and 75 to 86.
      const bool in_quiet = x < quiet || y < quiet || x >= image.width - quiet || y >= image.height - quiet;
      if (in_quiet) {
        ASSERT_EQ(pixel, 255) << x << "," << y;
      }
      // Every pixel equals the top-left pixel of its module.
      const std::uint8_t module_pixel = image.pixels[std::size_t{y / s * s} * image.width + x / s * s];
      // Integer division snaps to the module's first pixel: x = 14 gives 14 / 3 * 3 = 12. This
      // lines up because the quiet zone is itself a whole number of modules.
      ASSERT_EQ(pixel, module_pixel) << x << "," << y;
    }
  }
  // The top-left finder pattern starts with a dark module right after the quiet zone.
  EXPECT_EQ(image.pixels[std::size_t{quiet} * image.width + quiet], 0);
}

TEST(QrRender, RefusesTextsThatFitNoVersionAndImagesTooLargeToDraw) {
  // 3000 bytes exceed the 2953 that the largest QR version holds in byte mode, so the text fails
  // before any image size matters.
  auto too_long = render_qr(std::string(3000, 'x'), 1);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "QR encoding failed: the text is too long for a QR code");

  // HELLO spans 29 modules with its quiet zone. Size 1000 means 29,000 pixels a side, or 841
  // million in total; at 4,000,000,000 even the side overflows 32 bits. Both must end in the same
  // error, not in a wrapped, small buffer.
  for (std::uint32_t module_size : {1000u, 4'000'000'000u}) {
    auto huge = encode_qr_png("HELLO", module_size);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message(), "Failed to construct QR image buffer");
  }
}

TEST(QrPng, GreyscalePngsReadByZbarimgToTheExactText) {
  struct Case {
    std::string_view text;
    std::uint32_t module_size;
  };
  const Case kCases[] = {
      {kPairingText, 6}, {kPairingText, 4},
      {kPairingText, 8}, {"https://example.com/?a=1&b=two", 5},
      {"0123456789", 2}, {"  spaced text with trailing spaces  ", 3},
  };
  // The process id keeps test processes running at the same time from overwriting each other's
  // code.png.
  const auto folder = std::filesystem::temp_directory_path() / ("quorin-qr-png-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.module_size) + " " + std::string(c.text.substr(0, 30)));
    auto png = encode_qr_png(c.text, c.module_size);
    ASSERT_TRUE(png.has_value()) << png.error().debug();
    // An 8-bit greyscale PNG: signature, IHDR with the side, depth 8, colour type 0.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    // The width sits at 16: 8 signature bytes, 4 of chunk length and 4 of chunk type come first.
    // Height, depth and colour type follow at 20, 24 and 25.
    const std::uint32_t side = big_endian_at(*png, 16);
    EXPECT_EQ(big_endian_at(*png, 20), side);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 0);
    GreyImage image = rendered(c.text, c.module_size);
    EXPECT_EQ(side, image.width);
    EXPECT_EQ(side, (modules_of(image, c.module_size) + 8) * c.module_size);

    const auto path = folder / "code.png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before zbarimg opens it. Each case truncates and reuses the same file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    EXPECT_EQ(zbarimg_text(path), c.text);
  }
  std::filesystem::remove_all(folder);
}

TEST(QrDecode, RenderedTextsReadBackExactly) {
  // A named string, because the views in kTexts own nothing and need storage that outlives the
  // loop.
  const std::string long_text(900, 'q');
  const std::string_view kTexts[] = {kPairingText, "HELLO", "1234567890", "Grüße, ✓ 東京", long_text};
  for (std::string_view text : kTexts) {
    for (std::uint32_t module_size : {1u, 3u, 7u}) {
      GreyImage image = rendered(text, module_size);
      // Compares an optional with a string, so a symbol that is not read at all fails here as
      // well. Size 1 is the hardest case, with one pixel per module.
      EXPECT_EQ(decode_luma_image(view_of(image)), std::string(text)) << module_size;
    }
  }
}

TEST(QrDecode, ChoosesThePairingPayloadAmongSeveralCodes) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> codes;  // drawn left to right
    std::optional<std::string_view> expected;
  };
  // The pairing text wins whichever side it is on; another text is returned when no pairing text
  // is present. The result is trimmed, and a text that trims to nothing counts as no code.
  const Case kCases[] = {
      {"pairing code second", {"https://example.com/menu", kPairingText}, kPairingText},
      {"pairing code first", {kPairingText, "https://example.com/menu"}, kPairingText},
      {"web address only", {"https://example.com/menu"}, "https://example.com/menu"},
      {"trimmed text", {"  \n padded text \r\n"}, "padded text"},
      {"white space only", {"   "}, std::nullopt},
      {"no code", {}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GreyImage canvas = blank(900, 420);
    std::uint32_t left = 10;
    for (std::string_view text : c.codes) {
      GreyImage code = rendered(text, 4);
      paste(canvas, code, left, 10);
      // Adds 20 white pixels on top of the quiet zones the symbols already carry, so neighbours
      // cannot touch.
      left += code.width + 20;
    }
    const auto decoded = decode_luma_image(view_of(canvas));
    // Must stop the test on a mismatch: the comparison below dereferences both optionals and
    // relies on them being filled together.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (decoded) {
      EXPECT_EQ(*decoded, *c.expected);
    }
  }
}

TEST(QrDecode, CameraFrameShorterThanItsSizeIsNone) {
  GreyImage frame = blank(640, 480);
  paste(frame, rendered(kPairingText, 3), 100, 20);
  struct Case {
    std::size_t bytes;
    bool read;
  };
  // 640 * 480 = 307,200 bytes are needed. The byte cut at 307,199 is white background in the
  // bottom right corner, so the symbol is intact and the refusal comes from the length alone. One
  // surplus byte does no harm.
  const Case kCases[] = {{307'199, false}, {307'200, true}, {307'201, true}, {0, false}};
  for (const Case& c : kCases) {
    Bytes pixels = frame.pixels;
    pixels.resize(c.bytes, 0);
    const auto decoded = decode_qr_luma(640, 480, pixels);
    EXPECT_EQ(decoded.has_value(), c.read) << c.bytes;
    if (decoded) {
      EXPECT_EQ(*decoded, kPairingText);
    }
  }
  EXPECT_EQ(decode_qr_luma(0, 0, {}), std::nullopt);
  // The product of these sides does not fit in 32 bits; the size check must still find the buffer
  // too short.
  EXPECT_EQ(decode_qr_luma(4'000'000'000u, 4'000'000'000u, frame.pixels), std::nullopt);
}

TEST(GreyPng, RefusesAnEmptyOrShortBuffer) {
  const Bytes pixels(10, 255);
  // Zero width is refused even though the buffer holds pixels. The next two pin the length rule: 4
  // * 3 needs 12 bytes and 10 are given, while 5 * 2 needs exactly 10.
  EXPECT_FALSE(encode_grey_png({0, 5, pixels}).has_value());
  EXPECT_FALSE(encode_grey_png({4, 3, pixels}).has_value());
  EXPECT_TRUE(encode_grey_png({5, 2, pixels}).has_value());
}

}  // namespace
}  // namespace qr_code_test
}  // namespace quorin::core::pairing
