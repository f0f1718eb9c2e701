#include "core/pairing/qr_code.hpp"

// zxing-cpp 1.4 answers std::string texts only with this set.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/pairing/grey_png.hpp"
#include "core/pairing/pairing_constants.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/text.hpp"

namespace quorin::core::pairing {
namespace {

struct QrcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrcodePtr = std::unique_ptr<QRcode, QrcodeFree>;

std::string encoder_reason(int error) {
  switch (error) {
    case ERANGE: return "the text is too long for a QR code";
    case EINVAL: return "invalid input";
    case ENOMEM: return "out of memory";
    default: return std::strerror(error);
  }
}

// Level M, version chosen by the encoder. A text without NUL goes through the
// mode optimiser (numeric, alphanumeric and byte segments, case kept); one
// with NUL can only be written as bytes.
CoreResult<QrcodePtr> encode_symbol(std::string_view text) {
  errno = 0;
  QRcode* code = nullptr;
  if (text.find('\0') == std::string_view::npos) {
    const std::string terminated(text);
    code = QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    code = QRcode_encodeData(static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)),
                             reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  }
  if (code == nullptr) return std::unexpected(CoreError::other("QR encoding failed: " + encoder_reason(errno)));
  return QrcodePtr(code);
}

bool fits_zxing(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
         std::uint64_t{width} * height <= std::uint64_t{INT_MAX};
}

}  // namespace

CoreResult<GreyImage> render_qr(std::string_view text, std::uint32_t module_size) {
  // 1. The symbol.
  auto symbol = encode_symbol(text);
  if (!symbol) return std::unexpected(symbol.error());
  const auto modules = static_cast<std::uint32_t>((*symbol)->width);
  // 2. The image side, within what can be drawn without gigabytes.
  const std::uint64_t scale = module_size == 0 ? 1 : module_size;
  const std::uint64_t side = scale * (modules + 2 * kQuietZoneModules);
  if (side > kMaxQrImageSide) return std::unexpected(CoreError::other("Failed to construct QR image buffer"));
  GreyImage image;
  image.width = image.height = static_cast<std::uint32_t>(side);
  image.pixels.assign(side * side, 255);
  // 3. Dark modules as black blocks: one row of a module row is drawn, then
  //    copied to the module's other pixel rows.
  for (std::uint32_t y = 0; y < modules; ++y) {
    std::uint8_t* first_row = image.pixels.data() + (y + kQuietZoneModules) * scale * side;
    for (std::uint32_t x = 0; x < modules; ++x) {
      if (((*symbol)->data[std::size_t{y} * modules + x] & 1) == 0) continue;
      std::memset(first_row + (x + kQuietZoneModules) * scale, 0, scale);
    }
    for (std::uint64_t row = 1; row < scale; ++row) std::memcpy(first_row + row * side, first_row, side);
  }
  return image;
}

CoreResult<Bytes> encode_qr_png(std::string_view text, std::uint32_t module_size) {
  auto image = render_qr(text, module_size);
  if (!image) return std::unexpected(image.error());
  auto png = encode_grey_png(view_of(*image));
  if (!png) return std::unexpected(CoreError::other("Failed to write QR PNG: " + png.error()));
  return std::move(*png);
}

std::optional<std::string> decode_qr_luma(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels) {
  if (std::uint64_t{width} * height > pixels.size()) return std::nullopt;
  return decode_luma_image({width, height, pixels.first(std::size_t{width} * height)});
}

std::optional<std::string> decode_luma_image(GreyImageView image) {
  if (!fits_zxing(image.width, image.height)) return std::nullopt;
  if (image.pixels.size() < std::uint64_t{image.width} * image.height) return std::nullopt;
  // 1. Every symbol, in the detector's order; unreadable ones are skipped.
  ZXing::Results results;
  try {
    const ZXing::ImageView view(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                ZXing::ImageFormat::Lum);
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    results = ZXing::ReadBarcodes(view, hints);
  } catch (...) {
    return std::nullopt;  // the reader gave up on this image; nothing was found
  }
  // 2. Trimmed, non-empty texts.
  std::vector<std::string> texts;
  for (const ZXing::Result& result : results) {
    if (!result.isValid()) continue;
    const std::string text = result.text();
    std::string_view trimmed = trim_unicode_whitespace(text);
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  // 3. A pairing payload wins over anything else found with it.
  for (std::string& text : texts) {
    if (SyncPairingQR::is_pairing_payload(text)) return std::move(text);
  }
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

}  // namespace quorin::core::pairing
