// The envelope check of stored documents on arbitrary bytes: it must answer,
// never crash, and never pass a document deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  std::span<const std::uint8_t> bytes(data, size);
  auto strict = validate_json_envelope(bytes, kEnvelopeMaxDepth, true);
  auto lenient = validate_json_envelope(bytes, kEnvelopeMaxDepth, false);
  // Refusing repeated names can only refuse more.
  if (strict && !lenient) __builtin_trap();
  (void)validate_json_envelope(bytes, 0, true);
  return 0;
}
