// The notebook record reader on arbitrary bytes. Whatever it accepts must
// write back to JSON that reads again to an equal record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/state.hpp"
#include "core/vault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  std::span<const std::uint8_t> bytes(data, size);
  if (auto state = read_notebook_state(bytes)) {
    auto again = read_notebook_state(to_compact_json(*state).span());
    if (!again || !(*again == *state)) __builtin_trap();
    (void)to_canonical_json_bytes(*state, true);
  }
  if (auto note = read_note(std::string_view(reinterpret_cast<const char*>(data), size))) {
    auto again = read_note(to_compact_json(*note).view());
    if (!again || !(*again == *note)) __builtin_trap();
  }
  (void)NotebookVault::from_json_bytes(bytes);
  return 0;
}
