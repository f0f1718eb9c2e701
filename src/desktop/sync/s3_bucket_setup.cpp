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
  // 5. The checkpoint devices live on now: the newest fresh one, else the
  //    vault folder's own.
  core::sync::NoteSync binding(backend, vault.id, key, std::move(cache_dir));
  auto current = binding.current_checkpoint();
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    // 6. A notebook never synced must be able to take it (what is computed is
    //    discarded). A cursor of another checkpoint (the bucket was emptied
    //    and filled again, or moved to a fresh checkpoint) is no refusal: the
    //    first run moves the notebook to it, keeping its notes. One made again
    //    in the vault folder is listed, so that run finds it.
    if (!has_cursor) {
      auto checked = binding.rebased_on_checkpoint(std::move(*notebook));
      if (!checked) return std::unexpected(std::move(checked.error()));
    } else if (!(*current)->epoch && (*current)->digest != notebook->sync->checkpoint) {
      if (auto remade = binding.list_remade_checkpoint((*current)->digest); !remade) {
        return std::unexpected(std::move(remade.error()));
      }
    }
  } else {
    // 7.
    if (auto reached = backend->test_connection(); !reached) return std::unexpected(std::move(reached.error()));
  }
  BucketCheck result;
  if (auto usage = backend->compute_usage(config.soft_quota_bytes)) result.usage = *usage;
  result.stale_cursor = !*current && has_cursor;
  return result;
}

core::CoreResult<RemoteVaultSeed> fetch_remote_vault_seed(const core::sync::S3SyncConfig& config,
                                                          core::SecretString secret, const core::Uuid& vault_id,
                                                          std::shared_ptr<core::s3::S3HttpTransport> transport) {
  core::s3::S3SyncBackend backend(config, std::move(secret), vault_id, std::move(transport));
  // The engine's own name for the checkpoint: the bucket keys map only from it.
  auto bytes = backend.read(core::sync::kCheckpointName, core::sync::kCheckpointSizeLimit);
  std::optional<std::string> epoch;
  if (!bytes && bytes.error().kind() == core::CoreError::Kind::SyncUnavailable) {
    // The vault folder lost its own: a fresh checkpoint of an epoch is one.
    auto epochs = backend.epoch_folders();
    if (!epochs) return std::unexpected(std::move(epochs.error()));
    for (const auto& digest : *epochs) {
      backend.use_epoch(digest);
      auto read = backend.read(core::sync::kCheckpointName, core::sync::kCheckpointSizeLimit);
      if (read && core::sync::SyncCodec::digest(*read) == digest) {
        bytes = std::move(read);
        epoch = digest;
        break;
      }
    }
  }
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto vault = core::NotebookVault::from_json_bytes(*bytes);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (vault->id != vault_id) return std::unexpected(core::CoreError(core::CoreError::Kind::SyncMultipleVaults));
  RemoteVaultSeed seed{std::move(*vault), std::nullopt, core::sync::SyncCodec::digest(*bytes), epoch};
  backend.use_epoch(std::nullopt);
  if (auto usage = backend.compute_usage(config.soft_quota_bytes)) seed.usage = *usage;
  return seed;
}

}  // namespace quorin::desktop::sync_flows
