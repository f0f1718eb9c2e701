// The S3 listing, value and error-document readers on arbitrary bytes. A page
// that reads must respect the object ceiling it was given, and no reader may
// crash, hang or leak whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/s3/s3_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core::s3;
  const std::span<const std::uint8_t> body(data, size);
  auto page = parse_list_xml(body, 64);
  if (page && page->objects.size() > 64) __builtin_trap();
  if (page) {
    for (const auto& object : page->objects) {
      if (object.key.empty()) __builtin_trap();
    }
  }
  (void)xml_text(body, "UploadId");
  (void)read_s3_error(body);
  return 0;
}
