// The bucket steps of connecting a vault to S3 and of joining a vault that
// another device syncs: checking that a bucket location belongs to an open
// vault (and agrees with its sync history), and reading a synced vault's
// checkpoint so a new device can open it.
//
// Stateless and blocking (network requests): call from a blocking job. Any
// number may run at once; they share only the transport.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::desktop::sync_flows {

// What a bucket check learnt: the usage (none when measuring failed) and
// whether the bucket holds no checkpoint although the notebook carries a
// sync cursor (the vault synced before, but not with this location).
struct BucketCheck {
  std::optional<core::sync::BucketStorageUsage> usage;
  bool stale_cursor = false;
};

// Checks that the location under `config` holds no other vault and that its
// checkpoint, when there is one, shares the notebook's history; measures
// the usage. Writes nothing, locally or in the bucket.
[[nodiscard]] core::CoreResult<BucketCheck> check_s3_bucket(const core::sync::S3SyncConfig& config,
                                                            core::SecretString secret, const core::NotebookVault& vault,
                                                            const core::VaultKey& key,
                                                            std::optional<std::filesystem::path> cache_dir,
                                                            std::shared_ptr<core::s3::S3HttpTransport> transport);

// A synced vault as read from the bucket: its checkpoint's vault document
// (still sealed) and the usage of its folder (none when measuring failed).
struct RemoteVaultSeed {
  core::NotebookVault vault;
  std::optional<core::sync::BucketStorageUsage> usage;
  // The checkpoint's digest and epoch (none: the vault folder's own), for
  // the cursor the joined vault is written with (see NoteSync::joined_vault).
  std::string digest;
  std::optional<std::string> epoch;
};

// Reads the checkpoint of `vault_id`: the vault folder's own, or, when that
// one is gone, a fresh checkpoint of an epoch (the newest is taken by the
// joined device's first run); SyncMultipleVaults when the document names
// another vault. Decrypts nothing and touches no local file.
[[nodiscard]] core::CoreResult<RemoteVaultSeed> fetch_remote_vault_seed(
    const core::sync::S3SyncConfig& config, core::SecretString secret, const core::Uuid& vault_id,
    std::shared_ptr<core::s3::S3HttpTransport> transport);

}  // namespace quorin::desktop::sync_flows
