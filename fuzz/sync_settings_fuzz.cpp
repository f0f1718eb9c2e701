// The sync settings file reader on arbitrary bytes. Whatever it accepts must
// write back to a file that reads again to equal settings, and the endpoint
// views must answer for any stored text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/sync/sync_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core::sync;
  auto settings = VaultSyncSettings::decode_stored(std::span<const std::uint8_t>(data, size));
  if (settings && *settings) {
    auto again = VaultSyncSettings::decode_stored(to_compact_json(**settings).span());
    if (!again || !*again || !(**again == **settings)) __builtin_trap();
    (void)(*settings)->config.normalized_endpoint();
    (void)(*settings)->config.normalized_region();
    (void)(*settings)->config.normalized_prefix();
  }
  return 0;
}
