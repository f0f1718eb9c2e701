// Two blocking jobs the controller's flows await: reading a vault's
// biometric (local) unlock key, which may make the system ask the user to
// authenticate, and one complete sync run of copies of the open vault. Each
// job owns copies of what it needs, runs on the blocking pool (never on a
// task thread), takes no controller lock and hands one value back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/s3/s3_http.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/sync/sync_run.hpp"
#include "platform/local_unlock_store.hpp"
#include "platform/s3_secret_store.hpp"

namespace quorin::desktop {

// What the system's authentication prompt shows when the key is read.
inline constexpr std::string_view kLocalUnlockReason = "Unlock your QuorinNote vault";

// Everything one sync run needs, owned by the job (the key wipes itself).
struct SyncJobInputs {
  core::sync::VaultSyncSettings settings;
  core::NotebookVault vault;
  core::VaultKey key;
  std::shared_ptr<platform::S3SecretStore> secret_store;
  bool pull = false;
  std::optional<std::filesystem::path> cache_dir;
  std::shared_ptr<core::s3::S3HttpTransport> transport;  // none: the default transport
  core::s3::CancelFlag cancel;                           // raised: the run ends at its next request
  std::shared_ptr<const SyncedPayload> synced;           // what the latest idle run found, if anything
};

// The stored key of `vault_id`, or the store's error (UserCanceled when the
// user cancels the prompt); the job's failure text when the job itself failed.
Task<TaskResult<platform::PlatformResult<core::VaultKey>>> read_local_unlock_key(
    Executor blocking, std::shared_ptr<platform::LocalUnlockStore> store, core::Uuid vault_id);

// One sync run (perform_sync) of the inputs; the job's failure text when the
// job itself failed.
Task<TaskResult<SyncRunResult>> run_sync_job(Executor blocking, SyncJobInputs inputs);

}  // namespace quorin::desktop
