// The admin wrap of the decoy vault key.
//
// The decoy vault key is also sealed under a key derived from the main vault
// key (the admin key), so whoever holds the main vault can manage the decoy
// without its PIN. The associated data names both vaults, so a wrap never
// opens for another pair. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core {

// HKDF-SHA-256 of the main vault key with the fixed admin salt and the admin
// key info of the main vault id: 32 bytes.
[[nodiscard]] SecretBytes admin_wrapping_key(const Uuid& main_id, const VaultKey& main_key);

// The associated data of the admin-wrapped decoy key.
[[nodiscard]] std::string admin_aad(const Uuid& main_id, const Uuid& decoy_id);

// Seals the decoy key under a fresh random nonce (60 bytes). Crypto on failure.
[[nodiscard]] CoreResult<Bytes> admin_wrap_decoy_key(const Uuid& main_id, const VaultKey& main_key,
                                                     const Uuid& decoy_id, const VaultKey& decoy_key);

// Seals with the given nonce; Crypto unless it is 12 bytes, or on a sealing failure.
[[nodiscard]] CoreResult<Bytes> admin_wrap_decoy_key_with_nonce(const Uuid& main_id, const VaultKey& main_key,
                                                                const Uuid& decoy_id, const VaultKey& decoy_key,
                                                                std::span<const std::uint8_t> nonce);

// The decoy key, or Crypto for a short or altered blob, another main key,
// other ids, or a plaintext that is not 32 bytes.
[[nodiscard]] CoreResult<VaultKey> admin_unwrap_decoy_key(const Uuid& main_id, const VaultKey& main_key,
                                                          const Uuid& decoy_id,
                                                          std::span<const std::uint8_t> admin_wrapped_key);

}  // namespace quorin::core
