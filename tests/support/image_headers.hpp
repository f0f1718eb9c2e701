// Image files reduced to what states their size: headers with filler after
// them, never decodable pixels. Enough for every reader of the stated size
// (the importer, the sanitizer, the pages), cheap at any number of pixels.
//
// Pure builders; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin::testing {

inline void put_be16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

inline void put_be32(std::string& out, std::uint32_t value) {
  put_be16(out, value >> 16);
  put_be16(out, value & 0xffff);
}

inline void put_le16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

inline void put_le32(std::string& out, std::uint32_t value) {
  put_le16(out, value & 0xffff);
  put_le16(out, value >> 16);
}

// A PNG signature and IHDR chunk stating width × height, then filler.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_be32(out, 13);
  out += "IHDR";
  put_be32(out, width);
  put_be32(out, height);
  out += std::string("\x08\x06\0\0\0", 5);
  out += std::string(16, '\0');
  return out;
}

// A JPEG whose frame header (SOF0, width × height) follows `comment_bytes`
// of comment segments, each of the largest size a segment may have, as a
// camera's or an editor's metadata can put it past the first half megabyte.
inline std::string jpeg_header(std::uint32_t width, std::uint32_t height, std::size_t comment_bytes = 0) {
  std::string out("\xff\xd8", 2);
  out += std::string("\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);  // APP0
  for (std::size_t written = 0; written < comment_bytes; written += 65533) {
    out += std::string("\xff\xfe", 2);
    put_be16(out, 65535);
    out += std::string(65533, 'c');
  }
  out += std::string("\xff\xff\xff\xc0", 4);  // fill bytes, then SOF0
  put_be16(out, 17);
  out.push_back(8);
  put_be16(out, height);
  put_be16(out, width);
  out += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
  out += std::string("\xff\xda\0\x08\x01\x01\0\0\x3f\0", 10);  // the scan begins
  out += std::string(32, '\x55');
  return out;
}

// An AVIF whose item properties (a thumbnail, then the image's extent)
// follow `media_bytes` of media data.
inline std::string avif_header(std::uint32_t width, std::uint32_t height, std::size_t media_bytes = 0) {
  std::string out;
  put_be32(out, 20);
  out += "ftypavif";
  put_be32(out, 0);
  out += "mif1";
  put_be32(out, static_cast<std::uint32_t>(8 + media_bytes));
  out += "mdat";
  out += std::string(media_bytes, 'm');
  const auto ispe = [](std::uint32_t w, std::uint32_t h) {
    std::string box;
    put_be32(box, 20);
    box += "ispe";
    put_be32(box, 0);
    put_be32(box, w);
    put_be32(box, h);
    return box;
  };
  const std::string extents = ispe(160, 120) + ispe(width, height);
  std::string ipco;
  put_be32(ipco, static_cast<std::uint32_t>(8 + extents.size()));
  ipco += "ipco" + extents;
  std::string iprp;
  put_be32(iprp, static_cast<std::uint32_t>(8 + ipco.size()));
  iprp += "iprp" + ipco;
  std::string hdlr;
  put_be32(hdlr, 33);
  hdlr += "hdlr";
  hdlr += std::string(8, '\0') + "pict" + std::string(13, '\0');
  put_be32(out, static_cast<std::uint32_t>(12 + hdlr.size() + iprp.size()));
  out += "meta";
  put_be32(out, 0);
  out += hdlr + iprp;
  return out;
}

// A GIF whose logical screen is width × height.
inline std::string gif_header(std::uint32_t width, std::uint32_t height) {
  std::string out = "GIF89a";
  put_le16(out, width);
  put_le16(out, height);
  out += std::string("\0\0\0", 3);
  out += std::string("\x21\xf9\x04\0\0\0\0\0", 8);  // a graphic control extension
  out.push_back('\x2c');
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, width);
  put_le16(out, height);
  out += std::string("\0\x02\x02\x44\x01\0\x3b", 7);
  return out;
}

// A BMP with a 40-byte information header stating width × height (top down).
inline std::string bmp_header(std::uint32_t width, std::uint32_t height) {
  std::string out = "BM";
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, width);
  put_le32(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
  out += std::string(28, '\0');
  return out;
}

// A lossless WebP stating width × height (each at most 16,384).
inline std::string webp_lossless_header(std::uint32_t width, std::uint32_t height) {
  std::string out = "RIFF";
  put_le32(out, 26);
  out += "WEBPVP8L";
  put_le32(out, 10);
  out.push_back('\x2f');
  put_le32(out, (width - 1) | ((height - 1) << 14));
  out += std::string(5, '\0');
  return out;
}

// An extended WebP stating width × height.
inline std::string webp_extended_header(std::uint32_t width, std::uint32_t height) {
  std::string out = "RIFF";
  put_le32(out, 30);
  out += "WEBPVP8X";
  put_le32(out, 10);
  put_le32(out, 0);
  out.push_back(static_cast<char>((width - 1) & 0xff));
  out.push_back(static_cast<char>(((width - 1) >> 8) & 0xff));
  out.push_back(static_cast<char>(((width - 1) >> 16) & 0xff));
  out.push_back(static_cast<char>((height - 1) & 0xff));
  out.push_back(static_cast<char>(((height - 1) >> 8) & 0xff));
  out.push_back(static_cast<char>(((height - 1) >> 16) & 0xff));
  return out;
}

// An icon of one 16 × 16 entry and one whose data is a PNG of width × height.
inline std::string ico_with_png(std::uint32_t width, std::uint32_t height) {
  std::string out("\0\0\x01\0\x02\0", 6);
  const std::string png = png_header(width, height);
  out += std::string("\x10\x10\0\0\x01\0\x20\0", 8);
  put_le32(out, 40);
  put_le32(out, 38);
  out += std::string("\0\0\0\0\x01\0\x20\0", 8);
  put_le32(out, static_cast<std::uint32_t>(png.size()));
  put_le32(out, 78);
  out += std::string(40, '\0');
  out += png;
  return out;
}

}  // namespace quorin::testing
