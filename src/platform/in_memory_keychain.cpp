/*
 * Keeps S3 secrets and vault unlock keys in two separate mutex-guarded maps, where saving again
 * under an id overwrites and a lookup that finds no entry returns an empty or NotFound result.
 */
#include "platform/in_memory_keychain.hpp"

namespace quorin::platform {

PlatformResult<void> InMemoryS3SecretStore::save_secret(const core::Uuid& vault_id, std::string_view secret) {
  std::lock_guard lock(mutex_);
  secrets_.insert_or_assign(vault_id.lower(), core::SecretString(secret));  // the replaced value wipes itself
  return {};
}

std::optional<core::SecretString> InMemoryS3SecretStore::load_secret(const core::Uuid& vault_id) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(vault_id.lower());
  if (it == secrets_.end()) return std::nullopt;
  // Cloned while the lock is still held, so a concurrent save or delete cannot remove the entry
  // mid-read.
  return it->second.clone();
}

void InMemoryS3SecretStore::delete_secret(const core::Uuid& vault_id) {
  std::lock_guard lock(mutex_);
  // Erasing an absent id does nothing, so repeated deletes are harmless.
  secrets_.erase(vault_id.lower());
}

// The answer can be outdated once the lock is released, so load_unlock_key may still return
// NotFound after true.
bool InMemoryLocalUnlockStore::has_unlock_key(const core::Uuid& vault_id) {
  std::lock_guard lock(mutex_);
  return keys_.contains(vault_id.upper());
}

PlatformResult<core::VaultKey> InMemoryLocalUnlockStore::load_unlock_key(const core::Uuid& vault_id,
                                                                         std::string_view /*reason*/) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(vault_id.upper());
  if (it == keys_.end()) return std::unexpected(PlatformError::Kind::NotFound);
  return it->second;
}

PlatformResult<void> InMemoryLocalUnlockStore::configure_unlock_key(const core::Uuid& vault_id,
                                                                    const core::VaultKey& key,
                                                                    bool /*allow_password_fallback*/) {
  std::lock_guard lock(mutex_);
  // The fallback flag is not stored, so it has no effect on later loads.
  keys_.insert_or_assign(vault_id.upper(), key);
  return {};
}

PlatformResult<void> InMemoryLocalUnlockStore::delete_unlock_key(const core::Uuid& vault_id) {
  std::lock_guard lock(mutex_);
  keys_.erase(vault_id.upper());
  // Success is reported even when no key was stored.
  return {};
}

}  // namespace quorin::platform
