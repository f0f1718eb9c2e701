// Publishing a fresh checkpoint from the settings window: the way out when
// the bucket lost this vault's history (emptied, or objects removed) or holds
// a change no device can read. The notebook this device holds becomes the
// checkpoint of a new epoch; every other device moves to it at its next sync
// and keeps its own notes.
//
// It runs as a sync cycle of its own (no other cycle starts meanwhile, and
// requests that arrive run after it), never holds the editor, and writes the
// vault under the vault-writer lock like every writer.
#include "desktop/sync/opening_jobs.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_run.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

bool SyncDriver::claim_sync_cycle(std::uint64_t& generation) {
  auto sync = sync_.lock();
  if (!sync->claim_cycle()) return false;
  generation = sync->sync_generation();
  return true;
}

Task<void> SyncDriver::publish_fresh_checkpoint_interactive() {
  // 1. A main vault with sync of its own, and no cycle: this one takes its place.
  std::uint64_t generation = 0;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (window->closing() || window->replace_in_progress() || !sync_configured(*session, *sync)) co_return;
  }
  stop_sync_polling();
  bool claimed = false;
  while (!claimed) {
    auto idling = wait_until_sync_idle();
    co_await std::move(idling);
    claimed = claim_sync_cycle(generation);
  }
  set_sync_status(std::string(kPublishingFreshCheckpoint), false);

  std::string failure;
  bool published = false;
  std::optional<core::NotebookState> taken;
  std::vector<UploadedObject> uploaded;
  core::Uuid vault_id;
  // 2. Every edit is on disk; then, under the vault-writer lock, the
  //    notebook as the vault holds it is published and written back with
  //    its new cursor.
  auto waiting = host_.wait_for_saves(false);
  const bool saved = co_await std::move(waiting);
  if (!saved) failure = std::string(kFreshCheckpointFailed) + "Pending note saves could not complete.";
  std::optional<VaultTransaction> transaction;
  std::optional<core::sync::VaultSyncSettings> settings;
  if (saved) {
    auto locking = host_.lock_vault_writer();
    AsyncMutex::Guard guard = co_await std::move(locking);
    std::optional<VaultChange> change;
    {
      auto window = window_.lock();
      auto session = session_.lock();
      auto sync = sync_.lock();
      if (!window->closing() && sync->sync_generation() == generation && session->vault_key() &&
          sync_configured(*session, *sync)) {
        settings = *sync->vault_sync_settings();
        change = VaultChange{session->vault()->id, core::VaultRole::Main, generation};
      }
    }
    if (change) transaction = host_.vault_transaction_under(std::move(guard), *change);
  }
  if (transaction) {
    vault_id = transaction->vault().id;
    auto job = [settings = *settings, vault = transaction->vault(), key = transaction->key(),
                store = deps_.s3_secret_store, cache = paths_.sync_cache_dir(), transport = sync_transport_,
                cancel = current_sync_cancel()]() {
      return perform_fresh_checkpoint(settings, vault, key, *store, cache, transport, cancel);
    };
    auto running = run_blocking(runtime_.blocking(), std::move(job));
    auto outcome = co_await std::move(running);
    if (!outcome) {
      failure = std::string(kFreshCheckpointFailed) + outcome.error();
    } else if (!*outcome) {
      failure = std::move(outcome->error());
    } else {
      uploaded = (*outcome)->uploaded;
      taken = (*outcome)->state;
      auto writing = transaction->write_notebook(std::move((*outcome)->state), {});
      auto written = co_await std::move(writing);
      if (!written) {
        failure = std::string(kSyncResultsNotSaved);
        taken.reset();
      } else {
        (void)transaction->install_if_current(std::move(written->vault));
        published = true;
      }
    }
  }
  transaction.reset();
  finish_sync_cycle();

  // 3. What it did, and the page's notes when held-back edits moved beside
  //    their versions.
  if (!published) {
    if (failure.empty()) co_return;  // the vault was locked or replaced meanwhile
    set_sync_status(std::move(failure), true);
    restart_sync_polling_if_needed();
    co_return;
  }
  // Devices listening on the relay move now, not at their next poll.
  if (deps_.relay && sync_.is_current(generation)) {
    auto notices = relay_notices_for(uploaded, true);
    if (!notices.empty()) deps_.relay->publish(notices);
  }
  set_sync_status(std::string(kFreshCheckpointPublished), false);
  set_sync_notice(std::nullopt);
  // The bucket's older history no longer adds up with this upload: the
  // usage is measured again rather than counted on.
  measure_bucket_usage_again();
  {
    auto showing = show_taken_notes(*taken, true, vault_id, generation);
    co_await std::move(showing);
  }
  // The bucket may lack this device's videos (it was emptied): each is looked for again.
  host_.recheck_media_uploads();
  note_sync_activity();
  restart_sync_polling_if_needed();
}

}  // namespace quorin::desktop
