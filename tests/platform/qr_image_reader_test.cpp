/*
 * Tests reading a QR code's text out of image files, and the grey-scale decoder that does the
 * pixel work. Most images are made on the spot by command-line tools (qrencode, a Python script,
 * ImageMagick) in a temporary folder, then read into memory and decoded from their bytes. The
 * reader's answer has three forms, and the tests keep them apart: an error for an image that is
 * refused, an empty value for a good image without a code, and the text. Further tests measure
 * this process's peak memory, to show that oversized images are refused or scaled down without
 * being held whole. The last ones call the decoder directly with small inputs whose results are
 * known exactly.
 */
#include "platform/qr_image_reader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pairing/grey_png.hpp"
#include "core/pairing/qr_code.hpp"
#include "platform/image_decoder.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace qr_image_reader_test {
namespace {

using quorin::testing::TempDir;

// The text the reader must return unchanged, and prefer over kWebAddress when an image holds both.
// Both constants go into a shell command inside single quotes, so neither may contain one.
constexpr std::string_view kPairingText =
    "quorinnote-sync:v2:sync:eyJzMyI6eyJhY2Nlc3NLZXlJZCI6IkFLIiwiYnVja2V0IjoiYiIsImVuZHBvaW50IjoiaHR0cHM6Ly9zMy5leGFt"
    "cGxlLmNvbSIsInBhdGhTdHlsZSI6ZmFsc2UsInByZWZpeCI6IiIsInJlZ2lvbiI6InVzLWVhc3QtMSIsInNlY3JldEFjY2Vzc0tleSI6IlNLIn0s"
    "InYiOjIsInZhdWx0SUQiOiIwZjFlMmQzYy00YjVhLTQ5NzgtODY5NS1hNGIzYzJkMWUwZjkifQ";
constexpr std::string_view kWebAddress = "https://example.com/menu?table=12";

// Debian's Python with Pillow makes the converted and the broken images.
const std::string kVariants = std::string("/usr/bin/python3 ") + QUORIN_TEST_SOURCE_DIR + "/qr_image_variants.py";

// Returns void because ASSERT_EQ needs it. A failed command ends only this function: the failure
// is recorded and the calling test goes on. The tool's own error output is dropped, so the command
// itself is printed instead.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// An unreadable file is recorded as a failure and yields no bytes; EXPECT is used since ASSERT
// cannot leave a function that returns a value.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  auto text = testing::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text ? std::vector<std::uint8_t>(text->begin(), text->end()) : std::vector<std::uint8_t>{};
}

// A PNG made by Debian's qrencode.
std::filesystem::path qrencode_png(const TempDir& dir, std::string_view name, std::string_view text, char level,
                                   int module_size) {
  const auto path = dir / (std::string(name) + ".png");
  // The quotes keep the shell from acting on characters such as the ? in kWebAddress. The level
  // (L, M, Q or H) sets the error correction, and -s the pixels per module.
  run("qrencode -o '" + path.string() + "' -l " + level + " -s " + std::to_string(module_size) + " '" +
      std::string(text) + "'");
  return path;
}

// An error means the image was refused; a value holding nullopt means it was decoded but no code
// was found. Callers test both layers before using **text.
core::CoreResult<std::optional<std::string>> read_qr(const std::filesystem::path& path) {
  const auto bytes = bytes_of(path);
  return decode_qr_from_image_bytes(bytes);
}

TEST(QrImageReader, QrencodeImagesReadInEveryFormatAndShape) {
  struct Case {
    char level;
    int module_size;
  };
  const Case kCases[] = {{'L', 3}, {'M', 4}, {'Q', 5}, {'H', 8}};
  // File names the `variants` command must leave in the folder; a missing one fails in bytes_of.
  // With the source that makes 12 images for each of the four cases, 48 in all.
  const std::string_view kShapes[] = {"as.jpg",     "as.gif",        "as.bmp",         "as.webp",
                                      "grey.png",   "rotated17.png", "rotated90.jpg",  "rotated180.webp",
                                      "scaled.png", "noise.jpg",     "transparent.png"};
  for (const Case& c : kCases) {
    // Declared inside the loop so that each case works in its own folder and cannot pick up images
    // of the case before.
    TempDir dir;
    const auto source = qrencode_png(dir, "source", kPairingText, c.level, c.module_size);
    run(kVariants + " variants '" + source.string() + "' '" + dir.path().string() + "'");
    std::vector<std::filesystem::path> files{source};
    for (std::string_view shape : kShapes) files.push_back(dir / shape);
    for (const auto& file : files) {
      // Failures are labelled like "L3 as.jpg": level, module size, file.
      SCOPED_TRACE(std::string(1, c.level) + std::to_string(c.module_size) + " " + file.filename().string());
      auto text = read_qr(file);
      ASSERT_TRUE(text.has_value()) << text.error().message();
      ASSERT_TRUE(text->has_value());
      EXPECT_EQ(**text, kPairingText);
    }
  }
}

TEST(QrImageReader, PairingPayloadWinsWhereverItStands) {
  TempDir dir;
  const auto pairing = qrencode_png(dir, "pairing", kPairingText, 'M', 4);
  const auto web = qrencode_png(dir, "web", kWebAddress, 'M', 4);
  struct Case {
    std::filesystem::path first;
    std::filesystem::path second;
    std::string_view expected;
  };
  // Both orders are tried, so the choice must depend on the text and not on which code is found
  // first. Two web codes show that an ordinary text is still returned when there is no pairing
  // text.
  const Case kCases[] = {{web, pairing, kPairingText}, {pairing, web, kPairingText}, {web, web, kWebAddress}};
  for (const Case& c : kCases) {
    const auto out = dir / "both.png";
    run(kVariants + " combine '" + out.string() + "' '" + c.first.string() + "' '" + c.second.string() + "'");
    auto text = read_qr(out);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    ASSERT_TRUE(text->has_value()) << c.first.filename() << " + " << c.second.filename();
    EXPECT_EQ(**text, c.expected);
  }
}

TEST(QrImageReader, OurOwnPngReadsBackAndAnImageWithoutCodeIsNone) {
  auto png = core::pairing::encode_qr_png(kPairingText, 4);
  ASSERT_TRUE(png.has_value());
  auto text = decode_qr_from_image_bytes(*png);
  ASSERT_TRUE(text.has_value() && text->has_value());
  EXPECT_EQ(**text, kPairingText);

  TempDir dir;
  run(kVariants + " bad '" + dir.path().string() + "'");
  // Intact images from the same `bad` command that makes the broken ones. Finding no code in them
  // must not be reported as an error.
  for (std::string_view name : {"whole.png", "whole.jpg", "whole.gif", "whole.bmp", "whole.webp"}) {
    auto none = read_qr(dir / name);
    ASSERT_TRUE(none.has_value()) << name << ": " << none.error().message();
    EXPECT_FALSE(none->has_value()) << name;
  }
}

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
  // Linux gives ru_maxrss in KiB, hence the 1024. RUSAGE_SELF leaves out child processes, so the
  // image tools do not count. The mark never falls: the difference of two readings is growth
  // beyond the earlier peak, not current use.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(QrImageReader, HostileAndBrokenFilesAreRefusedQuicklyAndSmall) {
  TempDir dir;
  run(kVariants + " bad '" + dir.path().string() + "'");
  struct Case {
    std::string_view file;
    std::string_view reason;  // part of the message after "Could not decode image: "
  };
  // Sizes in the reasons are those the headers claim. 70000 × 10 is only 700,000 pixels, far fewer
  // than images the next test reads, so there it is the width that is refused. An empty reason is
  // found in every message; those cases rest on the checks of the prefix and the length.
  const Case kCases[] = {
      {"bomb.png", "100000 × 100000 pixels"},
      {"bomb-wide.png", "70000 × 10 pixels"},
      {"bomb.jpg", "60000 × 60000 pixels"},
      {"bomb.gif", "65535 × 65535 pixels"},
      {"bomb.bmp", "60000 × 60000 pixels"},
      {"header.bmp", "BMP header is invalid"},
      {"palette.bmp", "BMP header is invalid"},
      {"bomb.webp", "16384 × 16384 pixels"},
      {"cut.png", "truncated"},
      {"cut.jpg", "truncated"},
      {"cut.bmp", "truncated"},
      {"cut.webp", "truncated"},
      {"cut.gif", ""},
      {"frames.gif", "more than 1,000 frames"},
      {"many-frames.webp", "more than 1,000 frames"},
      {"frames.webp", "more than 200,000,000 pixels"},
      {"garbage.png", ""},
      {"garbage.jpg", ""},
      {"picture.svg", "not PNG, JPEG, GIF, WebP or BMP"},
      {"picture.tiff", "not PNG, JPEG, GIF, WebP or BMP"},
      {"empty.png", "not PNG, JPEG, GIF, WebP or BMP"},
  };
  const std::uint64_t peak_before = peak_resident_bytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto bytes = bytes_of(dir / c.file);
    auto result = decode_qr_from_image_bytes(bytes);
    // The text after << is evaluated only when the assertion fails, that is when result does hold
    // a value, so result-> is valid there.
    ASSERT_FALSE(result.has_value()) << (result->has_value() ? **result : "no code");
    EXPECT_EQ(result.error(), core::CoreError::Kind::Other);
    const std::string message = result.error().message();
    EXPECT_TRUE(message.starts_with("Could not decode image: ")) << message;
    // Something must follow the prefix, which matters for the cases with an empty reason.
    EXPECT_GT(message.size(), std::string_view("Could not decode image: ").size()) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  // None of them got near the gigabytes their headers ask for. Untimed: a
  // loaded machine makes any bound a guess, and a decoder that went through
  // the billions of pixels would outlast the test's time-out by far.
  EXPECT_LT(peak_resident_bytes() - peak_before, std::uint64_t{256} << 20);
}

// Images of a code that ask for far more pixels than a code needs (the
// 14,000 × 14,000 PNG of a few hundred kilobytes took 25 s and 769 MiB): they
// are scaled down while decoded, the code still reads, and memory stays near
// the scaled image's size. Formats that cannot be scaled while decoded, and
// interlaced PNG, are refused when that large; a decoding that outlasts its
// time is stopped.
TEST(QrImageReader, ImagesFarLargerThanACodeNeedsAreScaledDownOrRefused) {
  TempDir dir;
  const auto source = qrencode_png(dir, "source", kPairingText, 'M', 4);
  struct Case {
    std::string_view file;
    int side;
    std::string_view mode;
  };
  // Each image has more than the 16,777,216 pixels allowed for formats read whole; even the
  // smallest, 6000 × 6000, has 36,000,000.
  const Case kReadable[] = {{"large.png", 14000, "L"},
                            {"large-rgba.png", 9000, "RGBA"},
                            {"large.jpg", 12000, "L"},
                            {"large.webp", 6000, "L"}};
  for (const Case& c : kReadable) {
    SCOPED_TRACE(c.file);
    const auto path = dir / c.file;
    run(kVariants + " large '" + source.string() + "' '" + path.string() + "' " + std::to_string(c.side) + " " +
        std::string(c.mode));
    // Read before the first memory reading, so that the file's own bytes are not counted as growth
    // from decoding.
    const auto bytes = bytes_of(path);
    const std::uint64_t peak_before = peak_resident_bytes();
    auto text = decode_qr_from_image_bytes(bytes);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    ASSERT_TRUE(text->has_value()) << "no code found";
    EXPECT_EQ(**text, kPairingText);
    // The scaled image is 16 MiB at most; the whole one would be hundreds.
    EXPECT_LT(peak_resident_bytes() - peak_before, std::uint64_t{128} << 20);
    // Out of time before the first row: refused, whatever the format.
    ImageLimits hurried = qr_image_limits();
    // Only the time changes; the same bytes were read successfully just above, so the refusal must
    // come from the clock.
    hurried.time_limit = std::chrono::milliseconds(0);
    auto stopped = decode_qr_from_image_bytes(bytes, hurried);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(stopped.error().message().find("takes too long"), std::string::npos) << stopped.error().message();
  }
  // As large, but in formats read whole: refused with the reason.
  run("convert -size 6000x6000 xc:white -interlace PNG '" + (dir / "interlaced.png").string() + "'");
  // ImageMagick picks the format from the extension. The picture is plain white, but the refusal
  // comes before a missing code could matter.
  run("convert -size 6000x6000 xc:white '" + (dir / "large.gif").string() + "'");
  // 6000 × 6000 is also the size of large.webp, which is read above: here the format makes the
  // difference.
  const std::pair<std::string_view, std::string_view> kRefused[] = {
      {"interlaced.png", "an interlaced image this large is not read"},
      {"large.gif", "the image is 6000 × 6000 pixels; at most 16,777,216 pixels are read"}};
  for (const auto& [file, reason] : kRefused) {
    auto refused = read_qr(dir / file);
    ASSERT_FALSE(refused.has_value()) << file;
    EXPECT_NE(refused.error().message().find(reason), std::string::npos) << refused.error().message();
  }
}

TEST(ImageDecoder, CallerLimitsAreHonoured) {
  auto png = core::pairing::encode_qr_png(kPairingText, 2);
  ASSERT_TRUE(png.has_value());
  auto full = decode_grey_image(*png);
  ASSERT_TRUE(full.has_value());
  const std::uint32_t side = full->width;
  // The code is square, so its width gives both limits.
  const std::uint64_t pixels = std::uint64_t{side} * side;
  const std::string size_text = std::to_string(side) + " × " + std::to_string(side) + " pixels";
  struct Case {
    ImageLimits limits;
    bool read;
  };
  // Limits equal to the image's own size still let it through; one less in either refuses it. For
  // a side of 100, 10,000 pixels pass, while 9,999 pixels or a side of 99 do not.
  const Case kCases[] = {
      {{pixels, side, 1, {}, {}}, true},
      {{pixels - 1, side, 1, {}, {}}, false},
      {{pixels, side - 1, 1, {}, {}}, false},
  };
  for (const Case& c : kCases) {
    auto image = decode_grey_image(*png, c.limits);
    EXPECT_EQ(image.has_value(), c.read) << c.limits.max_pixels << " " << c.limits.max_side;
    if (!image) {
      EXPECT_NE(image.error().find(size_text), std::string::npos) << image.error();
    }
  }
}

TEST(ImageDecoder, FormatComesFromTheBytesOnly) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    std::optional<ImageFormat> format;
  };
  // RIFF also contains WAV audio, so the name after the length decides. Those two need the sv
  // suffix, as a plain literal would end at its first zero byte. A bare "BM" or half a PNG
  // signature is too short to count.
  const Case kCases[] = {
      {"\x89PNG\r\n\x1a\n....", ImageFormat::Png},
      {"\xFF\xD8\xFF\xE0", ImageFormat::Jpeg},
      {"GIF89a", ImageFormat::Gif},
      {"GIF87a", ImageFormat::Gif},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, ImageFormat::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "sv, std::nullopt},
      {"BM________________________", ImageFormat::Bmp},
      {"BM", std::nullopt},
      {"\x89PNG", std::nullopt},
      {"GIF88a", std::nullopt},
      {"<svg", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sniff_image_format(core::as_bytes(c.bytes)), c.format) << c.bytes;
  }
}

TEST(ImageDecoder, LuminanceWeightsAndAlphaOverWhite) {
  struct Case {
    std::vector<std::uint8_t> pixel;
    std::uint8_t grey;
  };
  // Pure red, green and blue give 54, 182 and 18, which add up to 254, yet white must give 255:
  // rounding each channel before adding would fail. Alpha blends with white, so black at 128 gives
  // 255 - 128 = 127 and any colour at 0 gives 255.
  const Case kCases[] = {
      {{255, 255, 255}, 255}, {{0, 0, 0}, 0},         {{255, 0, 0}, 54},       {{0, 255, 0}, 182},
      {{0, 0, 255}, 18},      {{128, 128, 128}, 128}, {{0, 0, 0, 255}, 0},     {{0, 0, 0, 0}, 255},
      {{0, 0, 0, 128}, 127},  {{255, 0, 0, 0}, 255},  {{90, 90, 90, 255}, 90},
  };
  for (const Case& c : kCases) {
    // Starts at 1, a value no case expects, so a call that writes nothing fails.
    std::uint8_t grey = 1;
    // The pixel is a whole row, so its size is also the bytes per pixel: 3 without alpha, 4 with
    // it.
    rgb_row_to_grey(c.pixel, c.pixel.size(), {&grey, 1});
    EXPECT_EQ(grey, c.grey) << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
  }
}

TEST(ImageDecoder, DecodesPixelsAtTheirPlaces) {
  // A 3 × 2 image made by our PNG writer: each pixel keeps its grey value.
  const core::Bytes pixels{0, 50, 100, 150, 200, 255};
  auto png = core::pairing::encode_grey_png({3, 2, pixels});
  ASSERT_TRUE(png.has_value());
  auto image = decode_grey_image(*png);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->pixels, pixels);
}

}  // namespace
}  // namespace qr_image_reader_test
}  // namespace quorin::platform
