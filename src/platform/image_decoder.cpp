#include "platform/image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/image_downscale.hpp"

namespace quorin::platform {
namespace {

using core::pairing::GreyImage;
using Result = std::expected<GreyImage, std::string>;
using Clock = std::chrono::steady_clock;

// The loaders get the bytes in pieces of this size, so that a decoding that
// outlasts its time limit is stopped between two of them.
constexpr std::size_t kLoaderPiece = 256 * 1024;

// 200000000 as "200,000,000".
std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string too_large(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  return "the image is " + std::to_string(width) + " × " + std::to_string(height) + " pixels; at most " +
         grouped(limits.max_pixels) + " pixels and " + grouped(limits.max_side) + " per side are read";
}

std::string too_many_frames(const ImageLimits& limits) {
  return "the animation has more than " + grouped(limits.max_frames) + " frames";
}

bool dimensions_allowed(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

std::uint32_t big_endian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 8 | bytes[at + 1];
}

// ---- Checks before the loader runs ----------------------------------------

// A GIF's blocks are walked without decoding anything, to count its frames: a
// few bytes each, so thousands fit in a small file.
std::size_t count_gif_frames(std::span<const std::uint8_t> bytes, std::size_t max_frames) {
  std::size_t pos = 13;  // signature and logical screen descriptor
  auto skip_colour_table = [&](std::uint8_t packed) {
    if (packed & 0x80) pos += 3u * (2u << (packed & 7));
  };
  auto skip_sub_blocks = [&] {
    while (pos < bytes.size()) {
      const std::size_t length = bytes[pos++];
      if (length == 0) return;
      pos += length;
    }
  };
  if (bytes.size() < pos) return 0;
  skip_colour_table(bytes[10]);
  std::size_t frames = 0;
  while (pos < bytes.size()) {
    const std::uint8_t block = bytes[pos++];
    if (block == 0x2C) {  // image descriptor
      if (pos + 9 > bytes.size()) break;
      const std::uint8_t packed = bytes[pos + 8];
      pos += 9;
      skip_colour_table(packed);
      ++pos;  // LZW minimum code size
      skip_sub_blocks();
      if (++frames > max_frames) break;
    } else if (block == 0x21) {  // extension
      ++pos;
      skip_sub_blocks();
    } else {
      break;  // trailer, or something the loader will judge
    }
  }
  return frames;
}

// A JPEG is complete when its end-of-image marker follows the first scan. In
// entropy-coded data a 0xFF byte is always followed by 0x00 or a marker, so the
// pair FF D9 there is the marker itself. The loader would otherwise fill a cut
// file with grey.
bool jpeg_has_end_marker(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 2;
  while (pos + 1 < bytes.size()) {
    if (bytes[pos] != 0xFF) return false;
    const std::uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9) return true;
    if (marker == 0xDA) {
      for (std::size_t i = pos + 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) return true;
      }
      return false;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 3 >= bytes.size()) return false;
    pos += 2 + big_endian16(bytes, pos + 2);
  }
  return false;
}

struct WebPDemuxerFree {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The WebP loader decodes every frame of an animation at the canvas size and
// ignores a request to stop, so the sizes are read from the headers first.
std::optional<std::string> check_webp(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  const std::uint64_t riff_size = std::uint64_t{bytes[4]} | std::uint64_t{bytes[5]} << 8 |
                                  std::uint64_t{bytes[6]} << 16 | std::uint64_t{bytes[7]} << 24;
  if (riff_size + 8 > bytes.size()) return "the image data is truncated";
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return "the WebP header is invalid";
  const auto width = static_cast<std::uint64_t>(features.width);
  const auto height = static_cast<std::uint64_t>(features.height);
  if (!dimensions_allowed(width, height, limits)) return too_large(width, height, limits);
  if (!features.has_animation) return std::nullopt;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, WebPDemuxerFree> demuxer(WebPDemux(&data));
  if (!demuxer) return "the WebP animation is invalid";
  const std::uint64_t frames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT);
  const std::uint64_t canvas = std::uint64_t{WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH)} *
                               WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  if (frames > limits.max_frames) return too_many_frames(limits);
  if (frames * canvas > limits.max_pixels) {
    return "the animation's frames hold more than " + grouped(limits.max_pixels) + " pixels";
  }
  return std::nullopt;
}

std::uint32_t little_endian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// The BMP loader allocates buffers of whatever sizes the header claims for
// itself and for its palette (gigabytes from a few bytes), so the header is
// checked first: one of the sizes the format defines, inside the file, a
// palette of at most 256 colours, dimensions in bounds.
std::optional<std::string> check_bmp(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  static constexpr std::uint32_t kHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  constexpr std::size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader + 4) return "the BMP header is invalid";
  const std::uint32_t header = little_endian32(bytes, kFileHeader);
  if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), header) == std::end(kHeaderSizes) ||
      kFileHeader + header > bytes.size()) {
    return "the BMP header is invalid";
  }
  constexpr std::size_t kColoursUsed = kFileHeader + 32;
  constexpr std::uint32_t kMaxPaletteColours = 256;
  if (header >= 40 && little_endian32(bytes, kColoursUsed) > kMaxPaletteColours) return "the BMP header is invalid";
  std::uint64_t width = 0, height = 0;
  if (header == 12) {
    width = bytes[18] | std::uint32_t{bytes[19]} << 8;
    height = bytes[20] | std::uint32_t{bytes[21]} << 8;
  } else {
    const auto signed_width = static_cast<std::int32_t>(little_endian32(bytes, 18));
    const auto signed_height = static_cast<std::int32_t>(little_endian32(bytes, 22));
    width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(signed_width)));
    height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(signed_height)));
  }
  if (!dimensions_allowed(width, height, limits)) return too_large(width, height, limits);
  return std::nullopt;
}

std::optional<std::string> check_before_loading(ImageFormat format, std::span<const std::uint8_t> bytes,
                                                const ImageLimits& limits) {
  switch (format) {
    case ImageFormat::Gif:
      if (count_gif_frames(bytes, limits.max_frames) > limits.max_frames) return too_many_frames(limits);
      return std::nullopt;
    case ImageFormat::Jpeg:
      if (!jpeg_has_end_marker(bytes)) return "the image data is truncated";
      return std::nullopt;
    case ImageFormat::WebP: return check_webp(bytes, limits);
    case ImageFormat::Bmp: return check_bmp(bytes, limits);
    case ImageFormat::Png: return std::nullopt;
  }
  return std::nullopt;
}

// ---- The loader -----------------------------------------------------------

const char* loader_type(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Bmp: return "bmp";
  }
  return "";
}

// What the loader's signals report while it reads.
struct LoadWatch {
  ImageLimits limits;
  std::uint32_t factor = 1;  // the JPEG loader decodes at this fraction of the size
  bool track_rows = false;
  std::optional<std::string> refused;  // the dimensions were refused
  std::vector<std::uint8_t> rows_seen;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* watch = static_cast<LoadWatch*>(data);
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(height, 0));
  if (!dimensions_allowed(w, h, watch->limits)) {
    watch->refused = too_large(w, h, watch->limits);
    // A size of zero makes the loaders stop before they allocate the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (watch->limits.fit_pixels && w * h > *watch->limits.fit_pixels) {
    // The JPEG loader decodes straight at 1/2, 1/4 or 1/8 of the size, and
    // only a size it reaches so is never held larger.
    watch->factor = downscale_factor(w, h, *watch->limits.fit_pixels);
    for (std::uint32_t power = 2; power <= 8; power *= 2) {
      if (watch->factor <= power) {
        watch->factor = power;
        break;
      }
    }
    gdk_pixbuf_loader_set_size(loader, static_cast<int>((w + watch->factor - 1) / watch->factor),
                               static_cast<int>((h + watch->factor - 1) / watch->factor));
  }
  if (watch->track_rows) watch->rows_seen.assign(static_cast<std::size_t>(height), 0);
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* watch = static_cast<LoadWatch*>(data);
  if (!watch->track_rows) return;
  const int end = std::min(y + height, static_cast<int>(watch->rows_seen.size()));
  for (int row = std::max(y, 0); row < end; ++row) watch->rows_seen[static_cast<std::size_t>(row)] = 1;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string message_of(GError* error, std::string_view fallback) {
  return error && error->message && *error->message ? std::string(error->message) : std::string(fallback);
}

Result to_grey(GdkPixbuf* pixbuf) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      (channels != 3 && channels != 4)) {
    return std::unexpected("the decoded pixel layout is not supported");
  }
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  GreyImage grey{width, height, core::Bytes(std::size_t{width} * height)};
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    rgb_row_to_grey({pixels + y * stride, row_bytes}, static_cast<std::size_t>(channels),
                    {grey.pixels.data() + std::size_t{y} * width, width});
  }
  return grey;
}

// The size an image's header states, for the formats that are scaled or
// refused before the loader runs.
struct StatedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool animated = false;
  [[nodiscard]] std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

std::uint32_t big_endian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

std::optional<StatedSize> stated_size(ImageFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case ImageFormat::Png:
      // The signature, then the IHDR chunk: length, type, width, height.
      if (bytes.size() < 24) return std::nullopt;
      return StatedSize{big_endian32(bytes, 16), big_endian32(bytes, 20)};
    case ImageFormat::Gif:
      if (bytes.size() < 10) return std::nullopt;
      return StatedSize{std::uint32_t{bytes[6]} | std::uint32_t{bytes[7]} << 8,
                        std::uint32_t{bytes[8]} | std::uint32_t{bytes[9]} << 8};
    case ImageFormat::WebP: {
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
      return StatedSize{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                        features.has_animation != 0};
    }
    case ImageFormat::Bmp: {
      if (bytes.size() < 26) return std::nullopt;
      if (little_endian32(bytes, 14) == 12) {
        return StatedSize{bytes[18] | std::uint32_t{bytes[19]} << 8, bytes[20] | std::uint32_t{bytes[21]} << 8};
      }
      const auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(little_endian32(bytes, 18)));
      const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(little_endian32(bytes, 22)));
      return StatedSize{static_cast<std::uint32_t>(std::abs(width)), static_cast<std::uint32_t>(std::abs(height))};
    }
    case ImageFormat::Jpeg: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  auto starts_with = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with("GIF87a") || starts_with("GIF89a")) return ImageFormat::Gif;
  if (starts_with("RIFF") && starts_with("WEBP", 8)) return ImageFormat::WebP;
  if (starts_with("BM") && bytes.size() >= 26) return ImageFormat::Bmp;
  return std::nullopt;
}

void rgb_row_to_grey(std::span<const std::uint8_t> row, std::size_t channels, std::span<std::uint8_t> grey) {
  const std::uint8_t* p = row.data();
  for (std::uint8_t& out : grey) {
    std::uint32_t r = p[0], g = p[1], b = p[2];
    if (channels == 4) {
      // Over white: c·a + 255·(255 − a), scaled back by 255.
      const std::uint32_t a = p[3], white = 255 * (255 - a);
      r = (r * a + white + 127) / 255;
      g = (g * a + white + 127) / 255;
      b = (b * a + white + 127) / 255;
    }
    out = static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b + 5000) / 10000);
    p += channels;
  }
}

Result decode_grey_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  const Clock::time_point deadline = limits.time_limit ? Clock::now() + *limits.time_limit : Clock::time_point::max();
  // 1. The format, from the content.
  const auto format = sniff_image_format(bytes);
  if (!format) return std::unexpected("the format is not PNG, JPEG, GIF, WebP or BMP");
  // 2. What can be told from the headers alone.
  if (auto refused = check_before_loading(*format, bytes, limits)) return std::unexpected(*refused);
  // 3. An image larger than the caller needs, scaled down while it is read.
  if (limits.fit_pixels && *format != ImageFormat::Jpeg) {
    if (auto size = stated_size(*format, bytes); size && size->pixels() > *limits.fit_pixels) {
      // What no caller reads is refused as the loader would, before any row.
      if (!dimensions_allowed(size->width, size->height, limits)) {
        return std::unexpected(too_large(size->width, size->height, limits));
      }
      const std::uint32_t factor = downscale_factor(size->width, size->height, *limits.fit_pixels);
      if (*format == ImageFormat::Png) return decode_png_scaled(bytes, factor, deadline);
      if (*format == ImageFormat::WebP && !size->animated) {
        return decode_webp_scaled(bytes, size->width, size->height, factor, deadline);
      }
      return std::unexpected("the image is " + std::to_string(size->width) + " × " + std::to_string(size->height) +
                             " pixels; at most " + grouped(*limits.fit_pixels) +
                             " pixels are read from an image of this format");
    }
  }
  // 4. The loader for that format only, watched for its size and its rows.
  GError* raw_error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(
      gdk_pixbuf_loader_new_with_type(loader_type(*format), &raw_error));
  ErrorPtr error(raw_error);
  if (!loader) return std::unexpected(message_of(error.get(), "no image loader for this format"));
  LoadWatch watch;
  watch.limits = limits;
  // PNG and BMP loaders accept a file cut short and leave the missing rows
  // unwritten; the rows they report tell a complete image.
  watch.track_rows = *format == ImageFormat::Png || *format == ImageFormat::Bmp;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &watch);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &watch);
  bool written = true;
  bool too_slow = false;
  std::string write_message;
  for (std::size_t at = 0; at < bytes.size() && written && !watch.refused; at += kLoaderPiece) {
    if (Clock::now() > deadline) {
      too_slow = true;
      break;
    }
    written =
        gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(kLoaderPiece, bytes.size() - at), &raw_error);
    error.reset(raw_error);
    raw_error = nullptr;
    if (!written) write_message = message_of(error.get(), "the image data is invalid");
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw_error);
  error.reset(raw_error);
  if (watch.refused) return std::unexpected(*watch.refused);
  if (too_slow) return std::unexpected("the image takes too long to decode");
  if (!written) return std::unexpected(write_message);
  if (!closed) return std::unexpected(message_of(error.get(), "the image data is incomplete"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return std::unexpected("the file holds no image");
  if (watch.track_rows && std::find(watch.rows_seen.begin(), watch.rows_seen.end(), 0) != watch.rows_seen.end()) {
    return std::unexpected("the image data is truncated");
  }
  // 5. Grey.
  return to_grey(pixbuf);
}

}  // namespace quorin::platform
