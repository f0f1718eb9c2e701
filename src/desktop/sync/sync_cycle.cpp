// The sync cycle: requesting one (with the single merged rerun), its steps
// from the page's consent to a pull through the run on the blocking pool to
// the relay notices and the application of the result, and its end. Also the
// Sync Now action and the wait for an idle cycle.
//
// The state locks are taken only for short checks and copies, never across a
// co_await; after each suspension the cycle looks again at what its next step
// depends on (closing, the generation, the open vault).
#include "core/sync/notify_relay.hpp"
#include "desktop/sync/opening_jobs.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

namespace {

// A notice the cycle does not wait for: it is over before the user answers.
Task<void> show_notice_detached([[maybe_unused]] std::shared_ptr<void> keep_alive, SyncHost* host, std::string title,
                                std::string message) {
  auto showing = host->show_notice(std::move(title), std::move(message));
  co_await std::move(showing);
}

}  // namespace

SyncRequest merge_sync_rerun(const std::optional<SyncRequest>& recorded, const SyncRequest& request) {
  if (!recorded) return SyncRequest{.pull = request.pull, .background = request.background};
  const bool pull = recorded->pull || request.pull;
  if (!pull) return SyncRequest{.pull = false, .background = recorded->background};
  // The rerun pulls in the foreground (holding the editor) only when one of
  // the requests was a foreground pull: a publish is none, so a publish
  // merged with a background poll stays in the background.
  const bool foreground = (recorded->pull && !recorded->background) || (request.pull && !request.background);
  return SyncRequest{.pull = true, .background = !foreground};
}

// Runs one cycle and ends it on every path, an escaping failure included.
Task<bool> SyncDriver::sync_cycle_task(std::shared_ptr<SyncDriver> controller, SyncRequest request,
                                       std::uint64_t generation) {
  bool applied = false;
  try {
    auto cycle = controller->run_sync_cycle(request, generation);
    applied = co_await std::move(cycle);
  } catch (...) {
    applied = false;
  }
  controller->finish_sync_cycle();
  co_return applied;
}

std::optional<TaskHandle<bool>> SyncDriver::request_sync(SyncRequest request) {
  const bool pull = request.pull;
  std::uint64_t generation = 0;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    // Settings of another vault (left by an import) sync nothing: a cycle for
    // them would only leave "Syncing notes…" on the status line.
    if (!sync_configured(*session, *sync) || window->closing()) return std::nullopt;
    if (!sync->begin_cycle(pull && request.background && !request.opening)) {
      sync->record_rerun(merge_sync_rerun(sync->sync_rerun(), request));
      return std::nullopt;
    }
    generation = sync->sync_generation();
  }
  sync_menus_and_progress();
  if (pull && (request.opening || !request.background)) set_sync_status(std::string(kSyncingNotes), false);
  return spawn(runtime_.tasks(), sync_cycle_task(self(), request, generation));
}

void SyncDriver::finish_sync_cycle() {
  std::optional<SyncRequest> rerun;
  { rerun = sync_.lock()->end_cycle(); }
  if (rerun) (void)request_sync(*rerun);
  // Those waiting for an idle driver hear of it once no cycle (the rerun
  // included) runs any more.
  SyncDriverFields::IdleWaiters idle = sync_.lock()->take_idle_waiters();
  for (auto& waiter : idle) waiter.send(true);
  sync_menus_and_progress();
  host_.kick_media_uploads();
}

// What a cycle copies out of the controller before its run.
struct SyncDriver::SyncCycleInputs {
  core::sync::VaultSyncSettings settings;
  core::NotebookVault vault;
  core::VaultKey key;
  std::shared_ptr<const SyncedPayload> synced;
};

Task<bool> SyncDriver::begin_foreground_pull(std::uint64_t generation) {
  bool accepted = false;
  if (deps_.editor) {
    auto asking = deps_.editor->begin_pull();
    accepted = co_await std::move(asking);
  }
  bool stale = false;
  {
    auto window = window_.lock();
    auto sync = sync_.lock();
    stale = window->closing() || sync->sync_generation() != generation;
    if (!stale) sync->foreground_pull_answered(accepted);
  }
  if (stale) co_return false;
  if (!accepted) {
    set_sync_status(std::string(kFinishEditingBeforePull), false);
    co_return false;
  }
  sync_menus_and_progress();
  co_return true;
}

std::optional<SyncDriver::SyncCycleInputs> SyncDriver::sync_cycle_inputs(bool saved, std::uint64_t generation) {
  if (!saved) return std::nullopt;
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  if (window->closing() || sync->sync_generation() != generation || !session->vault_key() ||
      !sync_configured(*session, *sync)) {
    return std::nullopt;
  }
  return SyncCycleInputs{*sync->vault_sync_settings(), *session->vault(), *session->vault_key(), sync->synced()};
}

Task<bool> SyncDriver::run_sync_cycle(SyncRequest request, std::uint64_t generation) {
  const bool pull = request.pull;
  // 1. A foreground pull first asks the page to stop editing.
  if (pull && !request.opening && !request.background) {
    auto beginning = begin_foreground_pull(generation);
    const bool begun = co_await std::move(beginning);
    if (!begun) co_return false;
  }
  // 2. and 3. Every queued save is on disk before the run reads the vault.
  auto waiting = host_.wait_for_saves(false);
  const bool saved = co_await std::move(waiting);
  std::optional<SyncCycleInputs> inputs = sync_cycle_inputs(saved, generation);
  if (!inputs) co_return false;
  const core::Uuid vault_id = inputs->vault.id;
  // 4. The run, on the blocking pool.
  auto running = run_sync_task(std::move(inputs->settings), std::move(inputs->vault), inputs->key, pull,
                               std::move(inputs->synced));
  std::optional<SyncRunResult> result = co_await std::move(running);
  if (!result) co_return false;
  // A device catching up on a long backlog goes on at once with a
  // background pull, after this cycle ends.
  if (result->more_to_receive) {
    auto sync = sync_.lock();
    if (sync->sync_generation() == generation)
      sync->record_rerun(merge_sync_rerun(sync->sync_rerun(), SyncRequest{.pull = true, .background = true}));
  }
  // 5. and 6.
  const bool same_vault = tell_relay_about_run(*result, generation);
  const std::string message = result->message;
  const bool failed = result->failed;
  const SyncRunResult::NoticeChange notice_change = result->notice_change;
  const std::string notice = result->notice;
  const bool moved_checkpoint = result->moved_checkpoint;
  // A vault never synced here (just joined) whose first pull could not take
  // the whole notebook says so at once, not with an ordinary-looking one.
  const bool join_incomplete = pull && request.opening && result->state_before && !result->state_before->sync &&
                               (result->incomplete || (failed && !result->state_after_publish));
  auto applying = apply_cycle_result(std::move(*result), vault_id, request, generation, same_vault);
  co_await std::move(applying);
  const bool current = sync_.is_current(generation);
  // A cycle that put "Syncing notes…" on the status line takes it down,
  // whatever the page answered: it would otherwise stand for ever.
  if (current && pull && window_.status_message() == kSyncingNotes) set_sync_status(message, failed);
  if (current) {
    if (notice_change == SyncRunResult::NoticeChange::Show) set_sync_notice(notice);
    if (notice_change == SyncRunResult::NoticeChange::Clear) set_sync_notice(std::nullopt);
    // The bucket may lack the videos this device holds: each is looked for
    // there again, and sent when missing.
    if (moved_checkpoint) host_.recheck_media_uploads();
    if (join_incomplete) {
      spawn_detached(runtime_.tasks(),
                     show_notice_detached(host_.keep_alive(), &host_, std::string(kJoinIncompleteTitle),
                                          notice.empty() ? message : notice));
    }
  }
  co_return current;
}

bool SyncDriver::tell_relay_about_run(const SyncRunResult& result, std::uint64_t generation) {
  if (!sync_.is_current(generation)) return false;
  if (!deps_.relay) return true;
  deps_.relay->mark_known(result.newly_applied);
  auto notices = relay_notices_for(result.uploaded, false);
  if (!notices.empty()) deps_.relay->publish(notices);
  return true;
}

Task<void> SyncDriver::apply_cycle_result(SyncRunResult result, core::Uuid vault_id, SyncRequest request,
                                          std::uint64_t generation, bool same_vault) {
  if (result.idle) {
    apply_idle_result(result, generation, request.pull, request.opening || !request.background);
    co_return;
  }
  // The vault is about to change, or changed under the run: what an earlier
  // idle run found no longer holds the vault's payload.
  sync_.lock()->forget_synced();
  if (!request.pull) {
    auto applying = apply_sync_publish(std::move(result), vault_id, generation);
    co_await std::move(applying);
    co_return;
  }
  // A background pull, and the pull of a vault just opened, are merged
  // around the note the user may be editing by now.
  if (request.background || request.opening) {
    auto applying = apply_sync_result(std::move(result), vault_id, generation, true, true);
    co_await std::move(applying);
    co_return;
  }
  // A foreground pull asks the page before replacing what it shows, unless
  // the run ends with the notes the page already has.
  bool can_reload = true;
  if (same_vault && result.state_before) {
    const core::NotebookState* ending = result.final_state           ? &*result.final_state
                                        : result.state_after_publish ? &*result.state_after_publish
                                                                     : nullptr;
    if (ending && ending->notes != result.state_before->notes && deps_.editor) {
      auto asking = deps_.editor->can_reload();
      can_reload = co_await std::move(asking);
    }
  }
  auto applying = apply_sync_result(std::move(result), vault_id, generation, can_reload, false);
  co_await std::move(applying);
}

Task<std::optional<SyncRunResult>> SyncDriver::run_sync_task(core::sync::VaultSyncSettings settings,
                                                             core::NotebookVault vault, core::VaultKey key, bool pull,
                                                             std::shared_ptr<const SyncedPayload> synced) {
  SyncJobInputs inputs{.settings = std::move(settings),
                       .vault = std::move(vault),
                       .key = std::move(key),
                       .secret_store = deps_.s3_secret_store,
                       .pull = pull,
                       .cache_dir = paths_.sync_cache_dir(),
                       .transport = sync_transport_,
                       .cancel = current_sync_cancel(),
                       .synced = std::move(synced)};
  auto running = run_sync_job(runtime_.blocking(), std::move(inputs));
  TaskResult<SyncRunResult> outcome = co_await std::move(running);
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

core::s3::CancelFlag SyncDriver::current_sync_cancel() {
  return sync_.cancel_flag();
}

Task<void> SyncDriver::wait_until_sync_idle() {
  std::optional<OneShotReceiver<bool>> idle = sync_.lock()->wait_for_idle();
  if (!idle) co_return;
  // Nothing arrives only when the controller goes away; either way no cycle runs.
  (void)co_await idle->receive();
}

Task<void> SyncDriver::sync_now() {
  if (session_.role() == core::VaultRole::Decoy) co_return;
  note_sync_activity();
  bool can_reload = false;
  if (deps_.editor) {
    auto asking = deps_.editor->can_reload();
    can_reload = co_await std::move(asking);
  }
  if (can_reload) {
    (void)request_sync({.pull = true});
  } else {
    set_sync_status(std::string(kFinishEditingBeforePull), false);
  }
}

}  // namespace quorin::desktop
