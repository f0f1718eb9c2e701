// S3SecretStore: the bucket's secret access key, one per vault.
//
// Implementations are shared by all threads and must be thread-safe.
#pragma once

#include <optional>

#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

class S3SecretStore {
 public:
  virtual ~S3SecretStore() = default;
  // Stores or replaces the secret of a vault.
  [[nodiscard]] virtual PlatformResult<void> save_secret(const core::Uuid& vault_id, std::string_view secret) = 0;
  // The stored secret, or nothing; a failing read is nothing too.
  [[nodiscard]] virtual std::optional<core::SecretString> load_secret(const core::Uuid& vault_id) = 0;
  // Removes the secret; failures are ignored.
  virtual void delete_secret(const core::Uuid& vault_id) = 0;
};

}  // namespace quorin::platform
