// In-memory keychain stores for tests and the self-test: nothing leaves the
// process, nothing prompts. Each store serialises its operations with one mutex.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/local_unlock_store.hpp"
#include "platform/s3_secret_store.hpp"

namespace quorin::platform {

class InMemoryS3SecretStore final : public S3SecretStore {
 public:
  PlatformResult<void> save_secret(const core::Uuid& vault_id, std::string_view secret) override;
  std::optional<core::SecretString> load_secret(const core::Uuid& vault_id) override;
  void delete_secret(const core::Uuid& vault_id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, core::SecretString> secrets_;  // keyed by the lower-case vault id
};

class InMemoryLocalUnlockStore final : public LocalUnlockStore {
 public:
  bool is_biometric_available() override { return biometric_available.load(); }
  bool has_unlock_key(const core::Uuid& vault_id) override;
  PlatformResult<core::VaultKey> load_unlock_key(const core::Uuid& vault_id, std::string_view reason) override;
  PlatformResult<void> configure_unlock_key(const core::Uuid& vault_id, const core::VaultKey& key,
                                            bool allow_password_fallback) override;
  PlatformResult<void> delete_unlock_key(const core::Uuid& vault_id) override;

  std::atomic<bool> biometric_available{true};

 private:
  std::mutex mutex_;
  std::map<std::string, core::VaultKey> keys_;  // keyed by the upper-case vault id
};

}  // namespace quorin::platform
