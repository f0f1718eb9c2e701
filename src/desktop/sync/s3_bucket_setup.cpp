#include "desktop/sync/s3_bucket_setup.hpp"

#include <algorithm>

#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::desktop::sync_flows {

core::CoreResult<BucketCheck> check_s3_bucket(const core::sync::S3SyncConfig& config, core::SecretString secret,
                                              const core::NotebookVault& vault, const core::VaultKey& key,
                                              std::optional<std::filesystem::path> cache_dir,
                                              std::shared_ptr<core::s3::S3HttpTransport> transport) {
  // 1. and 2. The location must hold this vault or none.
  auto listed = core::s3::S3SyncBackend::discover_vault_ids(config, secret.clone(), transport);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (std::ranges::any_of(*listed, [&](const core::Uuid& id) { return id != vault.id; })) {
    return std::unexpected(core::CoreError(core::CoreError::Kind::SyncMultipleVaults));
  }
  // 3.
  auto backend = std::make_shared<core::s3::S3SyncBackend>(config, std::move(secret), vault.id, std::move(transport));
  // 4. The notebook, to learn whether it carries a cursor.
  core::CoreResult<core::NotebookState> notebook = std::unexpected(core::CoreError::other(""));
  {
    auto payload = vault.open(key);
    if (!payload) return std::unexpected(std::move(payload.error()));
    notebook = core::sync::NoteSync::state(payload->span(), vault.id);
  }
  if (!notebook) return std::unexpected(std::move(notebook.error()));
  const bool has_cursor = notebook->sync.has_value();
  // 5.
  auto has_checkpoint = backend->has_checkpoint();
  if (!has_checkpoint) return std::unexpected(std::move(has_checkpoint.error()));
  if (*has_checkpoint) {
    // 6. The checkpoint must share the notebook's history; what they compute is discarded.
    core::sync::NoteSync binding(backend, vault.id, key, std::move(cache_dir));
    auto checked = has_cursor ? binding.verify_checkpoint_baseline(std::move(*notebook))
                              : binding.rebased_on_checkpoint(std::move(*notebook));
    if (!checked) return std::unexpected(std::move(checked.error()));
  } else {
    // 7.
    if (auto reached = backend->test_connection(); !reached) return std::unexpected(std::move(reached.error()));
  }
  BucketCheck result;
  if (auto usage = backend->compute_usage(config.soft_quota_bytes)) result.usage = *usage;
  result.stale_cursor = !*has_checkpoint && has_cursor;
  return result;
}

core::CoreResult<RemoteVaultSeed> fetch_remote_vault_seed(const core::sync::S3SyncConfig& config,
                                                          core::SecretString secret, const core::Uuid& vault_id,
                                                          std::shared_ptr<core::s3::S3HttpTransport> transport) {
  core::s3::S3SyncBackend backend(config, std::move(secret), vault_id, std::move(transport));
  // The engine's own name for the checkpoint: the bucket keys map only from it.
  auto bytes = backend.read(core::sync::kCheckpointName, core::sync::kCheckpointSizeLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto vault = core::NotebookVault::from_json_bytes(*bytes);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (vault->id != vault_id) return std::unexpected(core::CoreError(core::CoreError::Kind::SyncMultipleVaults));
  RemoteVaultSeed seed{std::move(*vault), std::nullopt};
  if (auto usage = backend.compute_usage(config.soft_quota_bytes)) seed.usage = *usage;
  return seed;
}

}  // namespace quorin::desktop::sync_flows
