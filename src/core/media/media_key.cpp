/*
 * Derives a video's key with HKDF; the media id as salt gives each video its own key, and the
 * vault id in the info ties it to one vault.
 */
#include "core/media/media_key.hpp"

#include "core/bytes.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {

MediaKey MediaKey::derive(const VaultKey& vault_key, const Uuid& vault_id, const MediaId& id) {
  return derive_raw(vault_key.bytes(), vault_id, id);
}

MediaKey MediaKey::derive_raw(std::span<const std::uint8_t, 32> vault_key, const Uuid& vault_id, const MediaId& id) {
  const std::string info = vault_labels::media_key_info(vault_id);
  return MediaKey(hkdf_sha256_32(vault_key, id.bytes(), as_bytes(info)));
}

}  // namespace quorin::core
