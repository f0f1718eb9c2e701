#include "core/image_size.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

// The bytes of an image, read a few at a time at any offset.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Up to out.size() bytes at `offset`; answers how many there were.
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class SpanBytes final : public ImageBytes {
 public:
  explicit SpanBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Base64 text read as its bytes without decoding it whole: every three bytes
// are four characters, so any byte's characters are found by arithmetic. A
// window of decoded bytes serves the many small reads of one neighbourhood
// (a JPEG's segment headers) with one decoding.
class Base64Bytes final : public ImageBytes {
 public:
  explicit Base64Bytes(std::string_view text) : text_(text) {
    while (!text_.empty() && text_.back() == '=') text_.remove_suffix(1);
    size_ = text_.size() / 4 * 3 + (text_.size() % 4 == 0 ? 0 : text_.size() % 4 - 1);
  }
  [[nodiscard]] std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= size_) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (offset < window_start_ || offset + wanted > window_start_ + window_.size()) {
      if (!decode_window(offset)) return 0;
    }
    const auto from = static_cast<std::size_t>(offset - window_start_);
    const std::size_t count = std::min(wanted, window_.size() - from);
    std::memcpy(out.data(), window_.data() + from, count);
    return count;
  }

 private:
  static constexpr std::size_t kWindowQuads = 1024;  // 3 KiB of bytes: a header, or a neighbourhood of segments

  bool decode_window(std::uint64_t offset) {
    const std::uint64_t quad = offset / 3;
    const std::size_t first = static_cast<std::size_t>(quad * 4);
    std::string chars(text_.substr(first, kWindowQuads * 4));
    chars.append((4 - chars.size() % 4) % 4, '=');
    window_.resize(base64_decoded_capacity(chars.size()));
    const auto decoded = base64_decode_to(chars, window_.data());
    window_start_ = quad * 3;
    window_.resize(decoded ? *decoded : 0);
    return decoded.has_value();
  }

  std::string_view text_;  // without its padding
  std::uint64_t size_ = 0;
  std::uint64_t window_start_ = 0;
  std::vector<std::uint8_t> window_;
};

// Up to 32 bytes read at one offset, with the integer readers of the formats.
struct Peek {
  std::array<std::uint8_t, 32> b{};
  std::size_t count = 0;

  [[nodiscard]] bool has(std::size_t n) const { return count >= n; }
  [[nodiscard]] bool is(std::size_t at, std::string_view text) const {
    return has(at + text.size()) && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
  }
  [[nodiscard]] std::uint32_t be16(std::size_t at) const { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
  [[nodiscard]] std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
  [[nodiscard]] std::uint64_t be64(std::size_t at) const { return (std::uint64_t{be32(at)} << 32) | be32(at + 4); }
  [[nodiscard]] std::uint32_t le16(std::size_t at) const { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
  [[nodiscard]] std::uint32_t le24(std::size_t at) const { return le16(at) | (std::uint32_t{b[at + 2]} << 16); }
  [[nodiscard]] std::uint32_t le32(std::size_t at) const { return le16(at) | (le16(at + 2) << 16); }
};

Peek peek(ImageBytes& in, std::uint64_t offset, std::size_t count) {
  Peek p;
  p.count = in.read_at(offset, std::span(p.b.data(), std::min(count, p.b.size())));
  return p;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::optional<ImagePixelSize> png_size(ImageBytes& in, std::uint64_t at) {
  const Peek p = peek(in, at, 24);
  if (!p.has(24) || !p.is(0, kPngSignature) || !p.is(12, "IHDR")) return std::nullopt;
  return ImagePixelSize{p.be32(16), p.be32(20)};
}

// The logical screen, or the first frame where it reaches beyond it.
std::optional<ImagePixelSize> gif_size(ImageBytes& in) {
  const Peek header = peek(in, 0, 13);
  if (!header.has(13) || (!header.is(0, "GIF87a") && !header.is(0, "GIF89a"))) return std::nullopt;
  ImagePixelSize size{header.le16(6), header.le16(8)};
  std::uint64_t at = 13;
  if ((header.b[10] & 0x80) != 0) at += 3u << ((header.b[10] & 7) + 1);
  while (at < in.size()) {
    const Peek block = peek(in, at, 10);
    if (!block.has(1)) break;
    if (block.b[0] == 0x2c) {  // the first image descriptor
      if (!block.has(9)) break;
      size.width = std::max<std::uint64_t>(size.width, block.le16(1) + block.le16(5));
      size.height = std::max<std::uint64_t>(size.height, block.le16(3) + block.le16(7));
      break;
    }
    if (block.b[0] != 0x21) break;  // the trailer, or not a GIF block
    at += 2;                        // an extension: its label, then sub-blocks up to an empty one
    for (;;) {
      const Peek length = peek(in, at, 1);
      if (!length.has(1)) return size;
      at += 1 + length.b[0];
      if (length.b[0] == 0) break;
    }
  }
  return size;
}

std::optional<ImagePixelSize> bmp_size(ImageBytes& in) {
  const Peek p = peek(in, 0, 26);
  if (!p.is(0, "BM") || !p.has(22)) return std::nullopt;
  if (p.le32(14) == 12) return ImagePixelSize{p.le16(18), p.le16(20)};
  if (!p.has(26)) return std::nullopt;
  const auto magnitude = [](std::uint32_t value) {
    const auto signed_value = static_cast<std::int64_t>(static_cast<std::int32_t>(value));
    return static_cast<std::uint64_t>(signed_value < 0 ? -signed_value : signed_value);
  };
  return ImagePixelSize{magnitude(p.le32(18)), magnitude(p.le32(22))};
}

std::optional<ImagePixelSize> webp_size(ImageBytes& in) {
  const Peek p = peek(in, 0, 30);
  if (!p.is(0, "RIFF") || !p.is(8, "WEBP")) return std::nullopt;
  if (p.is(12, "VP8X") && p.has(30)) return ImagePixelSize{1u + p.le24(24), 1u + p.le24(27)};
  if (p.is(12, "VP8L") && p.has(25)) {
    const std::uint32_t bits = p.le32(21);
    return ImagePixelSize{1u + (bits & 0x3fff), 1u + ((bits >> 14) & 0x3fff)};
  }
  if (p.is(12, "VP8 ") && p.has(30)) return ImagePixelSize{p.le16(26) & 0x3fff, p.le16(28) & 0x3fff};
  return std::nullopt;
}

// The first frame header (SOF0 to SOF15 but DHT, JPG and DAC), after as many
// segments of any size as come before it.
std::optional<ImagePixelSize> jpeg_size(ImageBytes& in) {
  const Peek start = peek(in, 0, 2);
  if (!start.has(2) || start.b[0] != 0xff || start.b[1] != 0xd8) return std::nullopt;
  std::uint64_t at = 2;
  while (at < in.size()) {
    const Peek p = peek(in, at, 9);
    if (!p.has(2) || p.b[0] != 0xff) return std::nullopt;
    const std::uint8_t marker = p.b[1];
    if (marker == 0xff) {  // a fill byte
      at += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda || !p.has(4)) return std::nullopt;  // the image or its data begins
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      if (!p.has(9)) return std::nullopt;
      return ImagePixelSize{p.be16(7), p.be16(5)};
    }
    at += 2 + p.be16(2);
  }
  return std::nullopt;
}

// An ISO base media box's contents: [begin, end) of the file.
struct BoxSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The first box of `type` among the boxes that fill `within`.
std::optional<BoxSpan> find_box(ImageBytes& in, BoxSpan within, std::string_view type) {
  std::uint64_t at = within.begin;
  while (at + 8 <= within.end) {
    const Peek p = peek(in, at, 16);
    if (!p.has(8)) return std::nullopt;
    std::uint64_t size = p.be32(0);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!p.has(16)) return std::nullopt;
      size = p.be64(8);
      header = 16;
    } else if (size == 0) {
      size = within.end - at;  // to the end of what holds it
    }
    if (size < header || size > within.end - at) return std::nullopt;
    if (p.is(4, type)) return BoxSpan{at + header, at + size};
    at += size;
  }
  return std::nullopt;
}

// AVIF and HEIF: the largest spatial extent among the item properties of
// the metadata, which may follow any amount of media data.
std::optional<ImagePixelSize> isobmff_size(ImageBytes& in) {
  if (!peek(in, 0, 8).is(4, "ftyp")) return std::nullopt;
  auto meta = find_box(in, {0, in.size()}, "meta");
  if (!meta || meta->end - meta->begin < 4) return std::nullopt;
  meta->begin += 4;  // a full box: its version and flags
  const auto properties = find_box(in, *meta, "iprp");
  const auto container = properties ? find_box(in, *properties, "ipco") : std::nullopt;
  if (!container) return std::nullopt;
  std::optional<ImagePixelSize> largest;
  for (BoxSpan rest = *container;;) {
    const auto extent = find_box(in, rest, "ispe");
    if (!extent) break;
    const Peek p = peek(in, extent->begin, 12);
    if (p.has(12)) {
      const ImagePixelSize size{p.be32(4), p.be32(8)};
      if (!largest || size.pixels() > largest->pixels()) largest = size;
    }
    rest.begin = extent->end;
  }
  return largest;
}

// An icon or cursor: its largest entry, an embedded PNG by its own header.
std::optional<ImagePixelSize> ico_size(ImageBytes& in) {
  const Peek p = peek(in, 0, 6);
  if (!p.has(6) || p.le16(0) != 0 || (p.le16(2) != 1 && p.le16(2) != 2) || p.le16(4) == 0) return std::nullopt;
  std::optional<ImagePixelSize> largest;
  for (std::uint32_t i = 0; i < p.le16(4); ++i) {
    const Peek entry = peek(in, 6 + 16 * std::uint64_t{i}, 16);
    if (!entry.has(16)) break;
    ImagePixelSize size{entry.b[0] == 0 ? 256u : entry.b[0], entry.b[1] == 0 ? 256u : entry.b[1]};
    if (const auto embedded = png_size(in, entry.le32(12))) size = *embedded;
    if (!largest || size.pixels() > largest->pixels()) largest = size;
  }
  return largest;
}

std::optional<ImagePixelSize> png_size_at_start(ImageBytes& in) {
  return png_size(in, 0);
}

using SizeReader = std::optional<ImagePixelSize> (*)(ImageBytes&);
constexpr SizeReader kSizeReaders[] = {png_size_at_start, gif_size,     bmp_size, webp_size,
                                       jpeg_size,         isobmff_size, ico_size};

std::optional<ImagePixelSize> stated_size(ImageBytes& in) {
  for (const SizeReader reader : kSizeReaders) {
    if (auto size = reader(in)) return size;
  }
  return std::nullopt;
}

// Whether `text` holds a byte at or below the blank (every ASCII blank and
// control character), eight bytes at a time: images of megabytes are
// checked on every save of their note.
bool has_blank_or_control(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (((word - kOnes * 0x21) & ~word & kHighBits) != 0) return true;  // some byte below 0x21
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) <= 0x20) return true;
  }
  return false;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of percent-encoded data, as a browser reads them.
std::vector<std::uint8_t> percent_decoded(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }
  }
  return bytes;
}

}  // namespace

std::optional<ImagePixelSize> stated_image_size(std::span<const std::uint8_t> bytes) {
  SpanBytes in(bytes);
  return stated_size(in);
}

std::optional<ImagePixelSize> stated_data_url_image_size(std::string_view data_url) {
  if (data_url.size() < 5 || !ascii_iequals(data_url.substr(0, 5), "data:")) return std::nullopt;
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string header = ascii_lower(data_url.substr(5, comma - 5));
  const std::string_view data = data_url.substr(comma + 1);
  if (!header.ends_with(";base64")) {
    const std::vector<std::uint8_t> bytes = percent_decoded(data);
    return stated_image_size(bytes);
  }
  if (!has_blank_or_control(data)) {
    Base64Bytes in(data);
    return stated_size(in);
  }
  // A browser skips blanks and line breaks (and fails on other strays):
  // read without them, or every byte after the first would be misplaced.
  std::string compact;
  compact.reserve(data.size());
  for (const char c : data) {
    if (is_base64_symbol(c)) compact.push_back(c);
  }
  Base64Bytes in(compact);
  return stated_size(in);
}

std::optional<ImagePixelSize> oversized_inline_image(std::string_view data_url) {
  const auto size = stated_data_url_image_size(data_url);
  if (!size || size->pixels() <= kMaxInlineImagePixels) return std::nullopt;
  return size;
}

std::string oversized_image_text(ImagePixelSize size) {
  return "This image is too large to show in a note (" + std::to_string(size.width) + " \u00d7 " +
         std::to_string(size.height) + " pixels): it is attached as a file.";
}

}  // namespace quorin::core
