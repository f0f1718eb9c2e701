/*
 * Encrypts one vault key under an AES-256-GCM key derived from another vault's key, and decrypts
 * it again. Wrapping draws a random nonce and hands over to the variant that takes one. Unwrapping
 * rebuilds the same cipher and associated data, so the ids and main key must match those used to
 * wrap.
 */
#include "core/decoy_wrap.hpp"

#include <array>

#include "core/crypto.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {
namespace {

Aes256Gcm admin_cipher(const Uuid& main_id, const VaultKey& main_key) {
  SecretBytes key = admin_wrapping_key(main_id, main_key);
  // The fixed extent holds because hkdf_sha256_32 yields exactly 32 bytes.
  return Aes256Gcm(std::span<const std::uint8_t, 32>(key.data(), 32));
}

}  // namespace

SecretBytes admin_wrapping_key(const Uuid& main_id, const VaultKey& main_key) {
  return hkdf_sha256_32(main_key.bytes(), as_bytes(vault_labels::kDecoyAdminSalt),
                        as_bytes(vault_labels::decoy_admin_key_info(main_id)));
}

std::string admin_aad(const Uuid& main_id, const Uuid& decoy_id) {
  return vault_labels::decoy_admin_wrap_text(main_id, decoy_id);
}

CoreResult<Bytes> admin_wrap_decoy_key(const Uuid& main_id, const VaultKey& main_key, const Uuid& decoy_id,
                                       const VaultKey& decoy_key) {
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  if (auto filled = random_fill(nonce); !filled) return std::unexpected(filled.error());
  return admin_wrap_decoy_key_with_nonce(main_id, main_key, decoy_id, decoy_key, nonce);
}

CoreResult<Bytes> admin_wrap_decoy_key_with_nonce(const Uuid& main_id, const VaultKey& main_key, const Uuid& decoy_id,
                                                  const VaultKey& decoy_key, std::span<const std::uint8_t> nonce) {
  // Must come before first<kGcmNonceSize>(), which is undefined on a shorter span; a longer nonce
  // is refused too, not cut.
  if (nonce.size() != kGcmNonceSize) return std::unexpected(CoreError::Kind::Crypto);
  return seal_with_nonce(admin_cipher(main_id, main_key), nonce.first<kGcmNonceSize>(), decoy_key.bytes(),
                         as_bytes(admin_aad(main_id, decoy_id)));
}

CoreResult<VaultKey> admin_unwrap_decoy_key(const Uuid& main_id, const VaultKey& main_key, const Uuid& decoy_id,
                                            std::span<const std::uint8_t> admin_wrapped_key) {
  auto plain = open_sealed(admin_cipher(main_id, main_key), admin_wrapped_key, as_bytes(admin_aad(main_id, decoy_id)));
  if (!plain) return std::unexpected(plain.error());
  auto key = VaultKey::from_bytes(plain->span());
  // A blob that authenticates but holds no acceptable key gives the same Crypto as a failed tag.
  if (!key) return std::unexpected(CoreError::Kind::Crypto);
  return *key;
}

}  // namespace quorin::core
