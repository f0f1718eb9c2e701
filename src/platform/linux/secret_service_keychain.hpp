// The keychain stores on Linux. The S3 secret lives as an item of the Secret
// Service (libsecret; GNOME Keyring or KWallet), found by service and account
// attributes. No biometric facility exists, so the local unlock store reports
// biometrics unavailable and never stores a vault key.
//
// Both stores are stateless and may be called from any thread at once; every
// call blocks on D-Bus (and on the keyring's unlock prompt, if it shows one),
// so callers run them in blocking jobs.
#pragma once

#include <string_view>

#include "platform/local_unlock_store.hpp"
#include "platform/s3_secret_store.hpp"

namespace quorin::platform {

// Service attribute of the bucket secret's items; the account attribute is
// the vault id in lower case.
inline constexpr std::string_view kS3SecretService = "com.vantermoor.quorinnote.s3-secret";

class SecretServiceS3SecretStore final : public S3SecretStore {
 public:
  // Replaces an item of the same vault. A refused or dismissed unlock prompt
  // is UserCanceled; any other failure of the service is a Keychain error
  // carrying its message.
  PlatformResult<void> save_secret(const core::Uuid& vault_id, std::string_view secret) override;
  // Nothing when the service fails, no item exists or it is not UTF-8 text.
  std::optional<core::SecretString> load_secret(const core::Uuid& vault_id) override;
  void delete_secret(const core::Uuid& vault_id) override;
};

class LinuxLocalUnlockStore final : public LocalUnlockStore {
 public:
  bool is_biometric_available() override { return false; }
  bool has_unlock_key(const core::Uuid& /*vault_id*/) override { return false; }
  // Always fails: no key is ever stored.
  PlatformResult<core::VaultKey> load_unlock_key(const core::Uuid& vault_id, std::string_view reason) override;
  // Always fails, storing nothing.
  PlatformResult<void> configure_unlock_key(const core::Uuid& vault_id, const core::VaultKey& key,
                                            bool allow_password_fallback) override;
  // Succeeds: there is never a key to remove.
  PlatformResult<void> delete_unlock_key(const core::Uuid& /*vault_id*/) override { return {}; }
};

}  // namespace quorin::platform
