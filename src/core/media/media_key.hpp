// MediaKey: the AES-256-GCM key of one video, derived from the vault key, the
// vault id and the media id, so any device of the vault can open any of its
// videos. Held in a buffer that is wiped when released; never stored.
// Immutable after derivation; const methods are safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/crypto.hpp"
#include "core/media_id.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core {

class MediaKey {
 public:
  static constexpr std::size_t kSize = 32;

  // HKDF-SHA-256: the vault key as input, the media id as salt, the media key
  // label and the vault id (lower-case hyphenated) as info.
  [[nodiscard]] static MediaKey derive(const VaultKey& vault_key, const Uuid& vault_id, const MediaId& id);
  [[nodiscard]] static MediaKey derive_raw(std::span<const std::uint8_t, 32> vault_key, const Uuid& vault_id,
                                           const MediaId& id);

  MediaKey(MediaKey&&) noexcept = default;
  MediaKey& operator=(MediaKey&&) noexcept = default;

  [[nodiscard]] std::span<const std::uint8_t, kSize> bytes() const {
    return std::span<const std::uint8_t, kSize>(bytes_.data(), kSize);
  }
  [[nodiscard]] Aes256Gcm cipher() const { return Aes256Gcm(bytes()); }

 private:
  explicit MediaKey(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  SecretBytes bytes_;
};

}  // namespace quorin::core
