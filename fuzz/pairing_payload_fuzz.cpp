// Pairing texts on arbitrary input: whatever reads as a plain payload must
// write back to a text that reads to the same vault, key and secret, and the inner document
// reader must answer for any bytes. Sealed texts are checked up to the PIN
// (no key is derived here, so every input stays fast).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/pairing/pairing_payload.hpp"

namespace {

using quorin::core::pairing::PairingMode;
using quorin::core::pairing::PairingPayload;
using quorin::core::pairing::SyncPairingQR;

void check_rewrites(const PairingPayload& payload) {
  const auto* key = payload.vault_key ? &*payload.vault_key : nullptr;
  auto text = SyncPairingQR::encode_plain(payload.mode, payload.vault_id, key, payload.settings,
                                          payload.secret_access_key.view());
  if (!text) __builtin_trap();  // a payload that was read can always be written
  auto again = SyncPairingQR::decode(text->view(), std::nullopt);
  if (!again) __builtin_trap();  // and what was written reads back
  if (again->mode != payload.mode || again->vault_id != payload.vault_id || again->vault_key != payload.vault_key ||
      again->secret_access_key.view() != payload.secret_access_key.view() ||
      again->settings.path_style != payload.settings.path_style) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)SyncPairingQR::is_pairing_payload(text);
  (void)SyncPairingQR::inspect(text);
  if (auto payload = SyncPairingQR::decode(text, std::nullopt)) check_rewrites(*payload);
  (void)SyncPairingQR::decode(text, "12");
  for (PairingMode mode : {PairingMode::Full, PairingMode::Sync}) {
    if (auto payload = SyncPairingQR::decode_inner_data(std::span<const std::uint8_t>(data, size), mode)) {
      check_rewrites(*payload);
    }
  }
  return 0;
}
