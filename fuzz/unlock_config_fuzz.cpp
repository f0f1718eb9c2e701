// The unlock configuration reader on arbitrary bytes. Whatever it accepts
// must write back to bytes that read again to an equal configuration, and
// writing that again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/unlock_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  auto config = UnlockConfig::from_json_bytes(std::span<const std::uint8_t>(data, size));
  if (!config) return 0;
  auto bytes = config->to_json_bytes();
  if (!bytes) __builtin_trap();
  auto again = UnlockConfig::from_json_bytes(bytes->span());
  if (!again || !(*again == *config)) __builtin_trap();
  auto rewritten = again->to_json_bytes();
  if (!rewritten || rewritten->view() != bytes->view()) __builtin_trap();
  return 0;
}
