// Image files to pairing text on arbitrary bytes: the platform's image decoder
// (gdk-pixbuf and libwebp, with our checks in front) and the QR reader. Every
// input is answered with a text, none or an error; never a crash, an unbounded
// allocation or a hang.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/qr_image_reader.hpp"

// GLib's type system and the image loaders keep per-process data that is never
// freed; it is not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgmodule-2.0.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libpixbufloader\nleak:_dl_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller bounds than the program's, so an input that asks for the largest
  // accepted image stays within the fuzzer's memory limit and time; larger
  // images than a million pixels go through the scaled decoders.
  static const quorin::platform::ImageLimits kLimits{4'000'000, 8'192, 100, 1'000'000, std::chrono::seconds(5)};
  auto text = quorin::platform::decode_qr_from_image_bytes(std::span<const std::uint8_t>(data, size), kLimits);
  if (text && *text && (*text)->empty()) __builtin_trap();
  return 0;
}
