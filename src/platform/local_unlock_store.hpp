// LocalUnlockStore: the vault key kept for biometric unlock, one per vault.
//
// Implementations are shared by all threads and must be thread-safe.
#pragma once

#include <string_view>

#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

class LocalUnlockStore {
 public:
  virtual ~LocalUnlockStore() = default;
  [[nodiscard]] virtual bool is_biometric_available() = 0;
  // Asked without any user interaction.
  [[nodiscard]] virtual bool has_unlock_key(const core::Uuid& vault_id) = 0;
  // After whatever authentication the store demands, showing `reason`.
  // UserCanceled when the user cancels, NotFound when there is no key.
  [[nodiscard]] virtual PlatformResult<core::VaultKey> load_unlock_key(const core::Uuid& vault_id,
                                                                       std::string_view reason) = 0;
  // Stores (or replaces) the key behind biometric authentication, or also the
  // device password when `allow_password_fallback`.
  [[nodiscard]] virtual PlatformResult<void> configure_unlock_key(const core::Uuid& vault_id, const core::VaultKey& key,
                                                                  bool allow_password_fallback) = 0;
  // Removing a missing key is success.
  [[nodiscard]] virtual PlatformResult<void> delete_unlock_key(const core::Uuid& vault_id) = 0;
};

}  // namespace quorin::platform
