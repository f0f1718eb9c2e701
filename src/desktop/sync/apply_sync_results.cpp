// Applying a sync run's result to the open vault and the editor page.
//
// A run works on copies; what it brings is merged here so that nothing the
// user did meanwhile is lost. A pulling result first waits for the save queue
// (a publish-only result relies on the cycle's wait before its run); both
// then hold the vault-writer lock from copying the open vault to installing
// what they wrote: a save that arrives meanwhile (also while the page is
// being asked to take the pulled notes, up to five seconds) waits for the
// lock and is then written on top of the applied result, never under it. The
// lock is never held across wait_for_saves, the run or network I/O.
#include "core/sanitize_note.hpp"
#include "desktop/sync/background_merge.hpp"
#include "desktop/sync/sync_apply.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

PulledResultAction decide_pulled_result(bool background, bool local_changed, bool incoming_differs, bool can_reload) {
  if (!background) {
    if (local_changed || (incoming_differs && !can_reload)) return PulledResultAction::KeepLocal;
    return PulledResultAction::TakeIncoming;
  }
  if (local_changed) return PulledResultAction::KeepLocal;
  if (!incoming_differs) return PulledResultAction::TakeCursorOnly;
  return PulledResultAction::OfferToPage;
}

void SyncDriver::report_pull_failure(std::string text) {
  sync_.lock()->receive_failed(text);
  set_sync_status(std::move(text), true);
}

void SyncDriver::report_pull_success(std::string text, bool show) {
  bool failure_shown = false;
  {
    auto window = window_.lock();
    auto sync = sync_.lock();
    const bool receive_failed = sync->receive_succeeded();
    failure_shown =
        receive_failed || (window->status_message() && window->status_message()->starts_with(kSyncErrorPrefix));
  }
  if (show || failure_shown) set_sync_status(std::move(text), false);
}

std::string SyncDriver::publish_success_text(std::string text) {
  return sync_.lock()->receive_error().value_or(std::move(text));
}

// The change an application makes, under the vault-writer lock from the
// copy of the open vault to the install of what it wrote.
struct SyncDriver::ApplyInputs {
  VaultTransaction transaction;
  std::uint64_t generation = 0;
};

std::optional<core::NotebookVault> SyncDriver::vault_for_apply(const core::Uuid& vault_id, std::uint64_t generation) {
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  if (window->closing() || session->role() == core::VaultRole::Decoy || sync->sync_generation() != generation) {
    return std::nullopt;
  }
  if (!session->vault() || session->vault()->id != vault_id) return std::nullopt;
  return *session->vault();
}

bool SyncDriver::still_applying_to(const core::Uuid& vault_id, std::uint64_t generation) {
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  return !window->closing() && session->role() == core::VaultRole::Main && sync->sync_generation() == generation &&
         session->vault() && session->vault()->id == vault_id;
}

Task<VaultWriteResult<void>> SyncDriver::persist_applied_notebook(ApplyInputs& inputs,
                                                                  const core::NotebookState& starting,
                                                                  core::NotebookState notebook) {
  if (notebook == starting) {
    // Read and unchanged: the next save starts from it without decoding again.
    inputs.transaction.keep_unchanged(std::move(notebook));
    co_return VaultWriteResult<void>();
  }
  auto writing = inputs.transaction.write_notebook(std::move(notebook), {});
  auto written = co_await std::move(writing);
  if (!written) {
    // A full vault is said even after a background pull: nothing more arrives until there is room.
    if (written.error().too_large()) report_pull_failure(std::string(kSyncResultsTooLarge));
    co_return std::unexpected(std::move(written.error()));
  }
  // A vault locked, replaced or closed meanwhile does not take the result over.
  (void)inputs.transaction.install_if_current(std::move(written->vault));
  co_return VaultWriteResult<void>();
}

Task<void> SyncDriver::apply_sync_result(SyncRunResult result, core::Uuid vault_id, std::uint64_t generation,
                                         bool can_reload, bool background) {
  // 1. Every queued save is on disk.
  auto waiting = host_.wait_for_saves(false);
  const bool saved = co_await std::move(waiting);
  if (!saved) co_return;

  // 2. From here to the install, no other writer changes the vault.
  auto beginning = host_.begin_vault_transaction(VaultChange{vault_id, core::VaultRole::Main, generation});
  std::optional<VaultTransaction> transaction = co_await std::move(beginning);
  if (!transaction) co_return;
  ApplyInputs inputs{std::move(*transaction), generation};

  // 3. and 4. A run that failed, also one whose receive failed after its
  //    publish, changes neither the vault nor the page: what it published is
  //    published again, unchanged, by the next run.
  record_uploaded_objects(result.uploaded, generation);
  if (!result.state_before || !result.state_after_publish || !result.final_state) {
    report_pull_failure(result.message);
    co_return;
  }

  // 5. The notebook as it is now, with the edits saved during the run: the
  //    one the last save kept, else decoded once.
  auto reading = inputs.transaction.read_notebook();
  auto decoded = co_await std::move(reading);
  if (!decoded) {
    report_pull_failure(std::string(kSyncResultsNotSaved));
    co_return;
  }
  // The bucket answered: a failure shown before is over, unless receiving
  // left changes it cannot read (then that is what stands).
  if (result.failed) {
    report_pull_failure(result.message);
  } else {
    report_pull_success(result.message, false);
  }
  core::NotebookState local = std::move(*decoded);
  const core::NotebookState starting = local;

  // 6. and 7.
  core::NotebookState incoming = std::move(*result.final_state);
  for (auto& note : incoming.notes) core::sanitize_note(note);
  const bool local_changed = local.notes != result.state_before->notes;
  const bool incoming_differs = incoming.notes != local.notes;
  // The cursor after publishing may replace the local one only when the
  // publish was of exactly the notes the vault still holds.
  const bool publish_matches = result.state_after_publish->notes == result.state_before->notes;

  // 8. and 9.
  const PulledResultAction action = decide_pulled_result(background, local_changed, incoming_differs, can_reload);
  if (action == PulledResultAction::KeepLocal) {
    if (publish_matches) local.sync = result.state_after_publish->sync;
    auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
    (void)co_await std::move(persisting);
    if (local_changed) schedule_publish();
    if (!background) set_sync_status(std::string(kIncomingChangesPending), false);
  } else if (action == PulledResultAction::TakeIncoming) {
    local.notes = incoming.notes;
    local.sync = incoming.sync;
    auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
    const VaultWriteResult<void> persisted = co_await std::move(persisting);
    if (!persisted) {
      if (!persisted.error().too_large()) set_sync_status(std::string(kSyncResultsNotSaved), true);
      co_return;
    }
    // The page is handed the notes the vault now holds: the incoming ones.
    auto showing = show_taken_notes(incoming, incoming_differs, vault_id, generation);
    co_await std::move(showing);
    set_sync_status(result.message, result.failed);
  } else if (action == PulledResultAction::TakeCursorOnly) {
    local.sync = incoming.sync;
    auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
    (void)co_await std::move(persisting);
  } else {
    auto offering = offer_background_notes(inputs, result, std::move(local), starting, incoming, publish_matches);
    co_await std::move(offering);
  }
}

Task<void> SyncDriver::show_taken_notes(const core::NotebookState& notebook, bool notes_differ,
                                        const core::Uuid& vault_id, std::uint64_t generation) {
  if (!notes_differ || !deps_.editor) co_return;
  // The page of a vault locked or replaced meanwhile is not handed its notes.
  if (!still_applying_to(vault_id, generation)) co_return;
  auto handing = deps_.editor->apply_synced_notes(notebook.notes);
  const bool taken = co_await std::move(handing);
  if (taken) co_return;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    // The page restarts from the vault (which holds the notebook by now) only
    // while that vault is still the open one.
    if (window->closing() || sync->sync_generation() != generation || !session->vault() ||
        session->vault()->id != vault_id) {
      co_return;
    }
    sync->restart_initial_sync();
  }
  deps_.editor->reload_editor();
}

Task<void> SyncDriver::offer_background_notes(ApplyInputs& inputs, const SyncRunResult& result,
                                              core::NotebookState local, const core::NotebookState& starting,
                                              const core::NotebookState& incoming, bool publish_matches) {
  BackgroundApplyOutcome outcome;
  if (deps_.editor && still_applying_to(inputs.transaction.vault().id, inputs.generation)) {
    auto offering = deps_.editor->apply_background_synced_notes(incoming.notes);
    outcome = co_await std::move(offering);
  }
  if (outcome.kind == BackgroundApplyOutcome::Kind::Applied) {
    local.notes = incoming.notes;
    local.sync = incoming.sync;
    auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
    (void)co_await std::move(persisting);
    note_sync_activity();
    set_sync_status(result.message, result.failed);
    co_return;
  }
  if (outcome.kind == BackgroundApplyOutcome::Kind::Partial && !outcome.active_id.empty()) {
    const core::Note* edited = nullptr;
    for (const auto& note : local.notes) {
      if (note.id && *note.id == outcome.active_id) {
        edited = &note;
        break;
      }
    }
    if (edited == nullptr) {
      auto keeping = persist_applied_notebook(inputs, starting, std::move(local));  // unchanged: kept
      (void)co_await std::move(keeping);
      co_return;
    }
    auto merged = merge_partial_background_sync(incoming, *result.state_after_publish, outcome.active_id, *edited);
    local.notes = std::move(merged.first);
    local.sync = std::move(merged.second);
    auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
    (void)co_await std::move(persisting);
    if (!result.failed) set_sync_status(std::string(kUpdatedOtherNotes), false);
    co_return;
  }
  // Deferred, or no usable answer: only a cursor that matches the vault's notes moves on.
  if (publish_matches) local.sync = result.state_after_publish->sync;
  auto persisting = persist_applied_notebook(inputs, starting, std::move(local));
  (void)co_await std::move(persisting);
}

void SyncDriver::apply_idle_result(const SyncRunResult& result, std::uint64_t generation, bool pull, bool shown) {
  bool current = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    current = !window->closing() && sync->sync_generation() == generation;
    // Only the payload the vault still holds is worth keeping: a save since
    // the run sealed another one, which the next run reads in full.
    if (current && session->role() == core::VaultRole::Main && session->vault() &&
        session->vault()->payload.shares_buffer_with(result.idle->payload)) {
      sync->keep_synced(result.idle);
    } else {
      sync->forget_synced();
    }
  }
  if (!current) return;
  record_uploaded_objects(result.uploaded, generation);
  if (!pull) {
    // As a publish that had nothing to publish: a save pass that failed
    // meanwhile keeps its text on the status line.
    if (saves_.left_by_failed_pass()) {
      host_.set_status_message(std::string(kSaveFailed));
    } else {
      set_sync_status(result.message, result.failed);
    }
  } else {
    // The bucket answered and nothing needed receiving: a failure shown before is over.
    report_pull_success(result.message, shown);
  }
}

Task<void> SyncDriver::apply_sync_publish(SyncRunResult result, core::Uuid vault_id, std::uint64_t generation) {
  // 1. to 3. The cycle waited for the save queue before its run, and every
  //    save since is ordered by the vault-writer lock below: no second wait.
  //    A save pass that failed meanwhile keeps its text on the status line.
  if (saves_.left_by_failed_pass()) {
    host_.set_status_message(std::string(kSaveFailed));
    co_return;
  }
  if (!vault_for_apply(vault_id, generation)) co_return;
  record_uploaded_objects(result.uploaded, generation);

  // 4. A run that failed before publishing has no cursor.
  if (!result.cursor) {
    set_sync_status(result.message, result.failed);
    co_return;
  }

  // 5. The cursor goes into the vault as it is now: copied under the
  //    vault-writer lock, which every save batch holds from its copy to its
  //    install, so an edit saved since the run began (also one queued after
  //    the wait above) is kept.
  auto beginning = host_.begin_vault_transaction(VaultChange{vault_id, core::VaultRole::Main, generation});
  std::optional<VaultTransaction> transaction = co_await std::move(beginning);
  if (!transaction) co_return;
  auto setting_cursor = [cursor = std::move(*result.cursor)](
                            core::CoreResult<core::NotebookState>& stored) -> VaultWriteResult<NotebookEdit> {
    if (!stored)
      return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, unreadable_notebook(stored.error())});
    stored->sync = cursor;
    return NotebookEdit{};
  };
  auto writing = transaction->write_change(std::move(setting_cursor), {});
  auto written = co_await std::move(writing);

  // 6.
  if (!written || !*written) {
    const bool too_large = !written && written.error().too_large();
    set_sync_status(std::string(too_large ? kSyncResultsTooLarge : kSyncResultsNotSaved), true);
    co_return;
  }
  (void)transaction->install_if_current(std::move((*written)->vault));
  transaction->release();
  bool current = false;
  {
    auto window = window_.lock();
    auto sync = sync_.lock();
    current = !window->closing() && sync->sync_generation() == generation;
  }
  if (current) {
    const bool receiving_failed = sync_.lock()->receive_error().has_value();
    set_sync_status(publish_success_text(result.message), receiving_failed);
  }
}

}  // namespace quorin::desktop
