/*
 * Shrinks PNG and still WebP images to grey by a whole factor while they are decoded, so the
 * full-size pixels need not be held. A caller first gets the factor from downscale_factor, then
 * passes it to one of the two decoders. The PNG path reads the data twice, once for the header and
 * once for the rows, and averages each source row into a RowAverager as it arrives. The WebP path
 * lets libwebp scale into an RGBA buffer and turns that grey afterwards. Both check a deadline
 * between steps and report failures as text.
 */
#include "platform/image_downscale.hpp"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/image_decoder.hpp"

namespace quorin::platform {
namespace {

using core::pairing::GreyImage;
using Clock = std::chrono::steady_clock;
using Result = std::expected<GreyImage, std::string>;

constexpr std::string_view kTooSlow = "the image takes too long to decode";

// Rounds up, so a partial block at the right or bottom edge still gets its own pixel: side 10 at
// factor 4 gives 3.
std::uint32_t scaled(std::uint64_t side, std::uint32_t factor) {
  return static_cast<std::uint32_t>((side + factor - 1) / factor);
}

// Sums of grey values, one per output pixel of the output row being filled.
class RowAverager {
 public:
  RowAverager(std::uint32_t width, std::uint32_t height, std::uint32_t factor)
      : width_(width), factor_(factor), out_{scaled(width, factor), scaled(height, factor), {}} {
    out_.pixels.assign(std::size_t{out_.width} * out_.height, 255);
    sums_.assign(out_.width, 0);
  }

  // One source row, as grey.
  void add(std::span<const std::uint8_t> grey) {
    // `grey` must hold at least width_ values. Dividing by factor_ picks the output column: at
    // factor 4, source columns 4 to 7 all add to sums_[1].
    for (std::uint32_t x = 0; x < width_; ++x) sums_[x / factor_] += grey[x];
    if (++rows_in_band_ == factor_) flush();
  }
  // The image, once every row was added.
  GreyImage finish() {
    // A height that is no multiple of the factor leaves a shorter last band, written here. The
    // image is moved out, so the averager is spent after this call.
    if (rows_in_band_ > 0) flush();
    return std::move(out_);
  }

 private:
  void flush() {
    const std::uint32_t y = band_++;
    // Rows beyond the stated height are dropped instead of written past the end of the pixels.
    if (y < out_.height) {
      for (std::uint32_t x = 0; x < out_.width; ++x) {
        // The last column may cover fewer source pixels: at width 10 and factor 4, column 2 covers
        // min(4, 10 - 8) = 2. Dividing by the real count keeps the edge from turning darker, and
        // adding half of it rounds to nearest.
        const std::uint64_t columns = std::min<std::uint64_t>(factor_, width_ - std::uint64_t{x} * factor_);
        const std::uint64_t count = columns * rows_in_band_;
        out_.pixels[std::size_t{y} * out_.width + x] = static_cast<std::uint8_t>((sums_[x] + count / 2) / count);
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_band_ = 0;
  }

  std::uint32_t width_, factor_;
  GreyImage out_;
  // 64 bits wide because a sum can reach 255 · factor², which passes 32 bits from factor 4105 on.
  std::vector<std::uint64_t> sums_;
  std::uint32_t rows_in_band_ = 0;
  std::uint32_t band_ = 0;
};

// ---- PNG ------------------------------------------------------------------

struct PngInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string error;
};

void png_read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // `at` never passes the end, so the subtraction cannot wrap. png_error does not return: it ends
  // in png_fail, which jumps out.
  if (input->bytes.size() - input->at < length) png_error(png, "the image data is truncated");
  std::memcpy(out, input->bytes.data() + input->at, length);
  input->at += length;
}

// libpng requires that its error handler not return. The reason is stored before the jump, in an
// object owned by decode_png_scaled, whose frame outlives it.
void png_fail(png_structp png, png_const_charp message) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  input->error = message != nullptr && *message ? message : "the image data is invalid";
  png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void png_warn(png_structp, png_const_charp) {}

// The grey value of one pixel of `channels` (1 grey, 2 grey and alpha, 3
// RGB, 4 RGBA), alpha shown over white.
void row_to_grey(const std::uint8_t* row, std::uint32_t width, int channels, std::uint8_t* grey) {
  if (channels >= 3) {
    rgb_row_to_grey({row, std::size_t{width} * static_cast<std::size_t>(channels)}, static_cast<std::size_t>(channels),
                    {grey, width});
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t value = row[x * static_cast<std::uint32_t>(channels)];
    if (channels == 1) {
      grey[x] = static_cast<std::uint8_t>(value);
    } else {
      const std::uint32_t alpha = row[x * 2 + 1];
      // Blends over white with rounding: value 100 at alpha 128 gives (12800 + 32385 + 127) / 255
      // = 177.
      grey[x] = static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
}

// What libpng's rows are made into; every member is set up by the caller, so
// that nothing with a destructor lives in the frame that libpng may leave by
// longjmp.
struct PngRows {
  std::vector<std::uint8_t>* row;
  std::vector<std::uint8_t>* grey;
  // Null during the header pass, which returns before any row is added.
  RowAverager* averager;
  Clock::time_point deadline;
  std::uint32_t width = 0, height = 0;
  bool interlaced = false;
  bool too_slow = false;
};

// Reads the header, then every row into `rows`; false when libpng failed.
bool read_png_rows(png_structp png, png_infop info, PngRows& rows, bool header_only) {
  // Must come before the libpng calls below: png_fail lands here, and the second return reports
  // the failure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  rows.width = png_get_image_width(png, info);
  rows.height = png_get_image_height(png, info);
  rows.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // Interlaced rows are completed over several passes, which the single row buffer and the
  // top-to-bottom averager cannot take.
  if (header_only || rows.interlaced) return true;
  // These transforms turn palette, low-bit and 16-bit samples into 8-bit ones with 1 to 4
  // channels, the layout row_to_grey expects.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_packing(png);
  // Has to follow the transforms, so that the channel count and row size below describe the
  // converted rows.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  rows.row->resize(png_get_rowbytes(png, info));
  rows.grey->resize(rows.width);
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    if (y % 64 == 0 && Clock::now() > rows.deadline) {
      // Returns true although rows are missing, so the caller must check too_slow as well.
      rows.too_slow = true;
      return true;
    }
    png_read_row(png, rows.row->data(), nullptr);
    row_to_grey(rows.row->data(), rows.width, channels, rows.grey->data());
    rows.averager->add(*rows.grey);
  }
  return true;
}

// Good for one read: a second would overwrite the pointers the destructor frees.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }

  // Reads rows from `input` into `rows` from the start; false on a failure,
  // whose reason is in `input.error` (empty when libpng could not start).
  bool read(PngInput& input, PngRows& rows, bool header_only) {
    input.at = 0;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_fail, png_warn);
    if (png == nullptr) return false;
    info = png_create_info_struct(png);
    if (info == nullptr) return false;
    png_set_read_fn(png, &input, png_read_from);
    return read_png_rows(png, info, rows, header_only);
  }
};

}  // namespace

std::uint32_t downscale_factor(std::uint64_t width, std::uint64_t height, std::uint64_t fit) {
  // No factor could reach a fit of zero; the loop below would not end.
  if (fit == 0) return 1;
  // The square root is a first estimate; rounding both sides up can still exceed the fit. For 10 ×
  // 10 and a fit of 12 it gives 3, but 4 × 4 = 16 is too many, so the loop moves on to 4, giving 3
  // × 3 = 9.
  auto factor = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(width) * height / fit)));
  factor = std::max<std::uint32_t>(factor, 1);
  while (std::uint64_t{scaled(width, factor)} * scaled(height, factor) > fit) ++factor;
  return factor;
}

Result decode_png_scaled(std::span<const std::uint8_t> bytes, std::uint32_t factor, Clock::time_point deadline) {
  PngInput input{bytes, 0, {}};
  // The header first, to size the averager.
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> grey;
  PngRows header{&row, &grey, nullptr, deadline, 0, 0, false, false};
  const auto failed = [&input]() -> Result {
    return std::unexpected(input.error.empty() ? std::string("the image cannot be read") : input.error);
  };
  if (!PngReader{}.read(input, header, true)) return failed();
  if (header.interlaced) return std::unexpected("an interlaced image this large is not read");
  RowAverager averager(header.width, header.height, factor);
  PngRows rows{&row, &grey, &averager, deadline, 0, 0, false, false};
  // A fresh reader starts again from the first byte, since read() rewinds the input.
  if (!PngReader{}.read(input, rows, false)) return failed();
  // Checked before finish(), as the rows not reached would otherwise come out white.
  if (rows.too_slow) return std::unexpected(std::string(kTooSlow));
  return averager.finish();
}

Result decode_webp_scaled(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                          std::uint32_t factor, Clock::time_point deadline) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected("the image cannot be read");
  const std::uint32_t out_width = scaled(width, factor);
  const std::uint32_t out_height = scaled(height, factor);
  config.options.use_scaling = 1;
  config.options.scaled_width = static_cast<int>(out_width);
  config.options.scaled_height = static_cast<int>(out_height);
  std::vector<std::uint8_t> rgba(std::size_t{out_width} * out_height * 4);
  config.output.colorspace = MODE_RGBA;
  // libwebp writes straight into `rgba`, which must stay allocated and unresized until the decoder
  // is deleted.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(out_width * 4);
  config.output.u.RGBA.size = rgba.size();
  WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
  if (decoder == nullptr) return std::unexpected("the WebP image is invalid");
  // Fed in pieces, so a decode that takes too long can be stopped.
  constexpr std::size_t kPiece = 256 * 1024;
  // Suspended means that more data is wanted, so the loop starts and goes on until the decoder
  // finishes or fails. Data that ends early leaves this status and is refused below.
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (std::size_t at = 0; at < bytes.size() && status == VP8_STATUS_SUSPENDED; at += kPiece) {
    if (Clock::now() > deadline) {
      WebPIDelete(decoder);
      return std::unexpected(std::string(kTooSlow));
    }
    status = WebPIAppend(decoder, bytes.data() + at, std::min(kPiece, bytes.size() - at));
  }
  WebPIDelete(decoder);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected("the image data is truncated or invalid");
  GreyImage grey{out_width, out_height, core::Bytes(std::size_t{out_width} * out_height)};
  for (std::uint32_t y = 0; y < out_height; ++y) {
    // The rows already have their final size, so each one becomes one grey row, with alpha blended
    // over white.
    rgb_row_to_grey({rgba.data() + std::size_t{y} * out_width * 4, std::size_t{out_width} * 4}, 4,
                    {grey.pixels.data() + std::size_t{y} * out_width, out_width});
  }
  return grey;
}

}  // namespace quorin::platform
