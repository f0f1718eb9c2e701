/*
 * Turns a grey pixel buffer into the bytes of a PNG file in memory. The buffer's size is checked
 * first, then libpng runs twice over the same pixels, once to learn the file's length and once to
 * fill a buffer of that length; a failure in either pass comes back as libpng's message.
 */
#include "core/pairing/grey_png.hpp"

#include <png.h>

#include <cstring>

namespace quorin::core::pairing {
namespace {

// libpng's simplified writer: no setjmp in our frames, errors as a message.
class PngImage {
 public:
  PngImage(std::uint32_t width, std::uint32_t height) {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
    image_.width = width;
    image_.height = height;
    image_.format = PNG_FORMAT_GRAY;
  }
  ~PngImage() { png_image_free(&image_); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  png_image* get() { return &image_; }
  [[nodiscard]] std::string message() const { return image_.message[0] ? image_.message : "unknown libpng error"; }

 private:
  png_image image_;
};

}  // namespace

std::expected<Bytes, std::string> encode_grey_png(GreyImageView image) {
  if (image.width == 0 || image.height == 0) return std::unexpected("the image is empty");
  // Divides instead of multiplying: 65536 × 65536 would wrap to 0 in 32 bits and let any buffer
  // pass.
  if (image.pixels.size() / image.width < image.height) return std::unexpected("the pixel buffer is too short");
  // First pass: the size of the file; second pass: the file.
  png_alloc_size_t size = 0;
  {
    PngImage png(image.width, image.height);
    if (!png_image_write_to_memory(png.get(), nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
      return std::unexpected(png.message());
    }
  }
  Bytes out(size);
  PngImage png(image.width, image.height);
  if (!png_image_write_to_memory(png.get(), out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(png.message());
  }
  // The second pass has set size to the bytes it wrote.
  out.resize(size);
  return out;
}

}  // namespace quorin::core::pairing
