/*
 * Each function packs its inputs into a lambda that owns them, runs it on the given executor and
 * awaits the value. Neither interprets the outcome, so a caller checks the job's own failure first
 * and then the result inside it.
 */
#include "desktop/sync/opening_jobs.hpp"

#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

Task<TaskResult<platform::PlatformResult<core::VaultKey>>> read_local_unlock_key(
    Executor blocking, std::shared_ptr<platform::LocalUnlockStore> store, core::Uuid vault_id) {
  auto job = [store = std::move(store), vault_id]() { return store->load_unlock_key(vault_id, kLocalUnlockReason); };
  auto reading = run_blocking(std::move(blocking), std::move(job));
  co_return co_await std::move(reading);
}

Task<TaskResult<SyncRunResult>> run_sync_job(Executor blocking, SyncJobInputs inputs) {
  auto job = [inputs = std::move(inputs)]() {
    // perform_sync gets the store dereferenced, so a null one must end here, as an unavailable
    // result with the missing-credentials text.
    if (!inputs.secret_store) {
      SyncRunResult result = SyncRunResult::default_unavailable();
      result.message = std::string(kSyncMissingCredentials);
      return result;
    }
    return perform_sync(inputs.settings, inputs.vault, inputs.key, *inputs.secret_store, inputs.pull, inputs.cache_dir,
                        inputs.transport, inputs.cancel, inputs.synced);
  };
  auto running = run_blocking(std::move(blocking), std::move(job));
  co_return co_await std::move(running);
}

}  // namespace quorin::desktop
