// The two flows that take the open notebook away from the user: closing the
// main window and locking the vault. Both first fetch the page's unsaved
// edits, save them and wait until they are on disk; only then do they tear
// anything down. A save that fails is never passed over silently: the close
// asks the user, the lock refuses with a notice.
#include "desktop/controller/controller.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kEditsUnreadable = "Could not read the latest edits";
constexpr std::string_view kLockFailedTitle = "Could not lock vault";
constexpr std::string_view kLockFailedMessage =
    "Your latest note edits could not be saved yet. Try again before locking.";

}  // namespace

Task<bool> AppController::save_pending_edits(bool edits_must_be_read) {
  if (deps_.editor) deps_.editor->set_closing(true);
  std::expected<std::optional<nlohmann::json>, std::string> edits = std::optional<nlohmann::json>();
  if (deps_.editor) {
    auto asking = deps_.editor->pending_edits();
    edits = co_await std::move(asking);
  }
  if (!edits) {
    if (edits_must_be_read) {
      set_sync_message(std::string(kEditsUnreadable));
      co_return false;
    }
  } else if (*edits) {
    const bool queueable = session_.lock()->unlocked();
    // Edits with no vault to hold them would be dropped by the queue: that
    // must not pass for a successful save.
    if (!queueable) co_return false;
    handle_save(std::move(**edits), false);
  }
  auto waiting = wait_for_saves(true);
  const bool saved = co_await std::move(waiting);
  co_return saved;
}

Task<CloseDecision> AppController::prepare_close() {
  // 1. A secret copied by the program leaves the clipboard whatever follows.
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();

  // 2.
  bool composing = false;
  bool opening = false;
  bool already_closing = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (session->composing_at_launch) {
      composing = true;
      opening = window->opening_library;
    } else if (window->closing) {
      already_closing = true;
    } else {
      window->closing = true;
    }
  }

  // 3. The launch draft: nothing is saved, the draft can only be discarded.
  if (composing) {
    if (opening) co_return CloseDecision::Ignore;
    std::optional<core::Note> draft;
    if (deps_.editor) {
      auto asking = deps_.editor->draft_note();
      draft = co_await std::move(asking);
    }
    co_return draft ? CloseDecision::AskDiscardDraft : CloseDecision::CloseNow;
  }
  // 4.
  if (already_closing) co_return CloseDecision::Ignore;

  // 5.
  sync_menus_and_progress();
  auto saving = save_pending_edits(true);
  const bool saved = co_await std::move(saving);

  // 6.
  if (saved) {
    if (deps_.dialogs) deps_.dialogs->close_settings_window();
    co_return CloseDecision::CloseNow;
  }
  // 7.
  window_.lock()->closing = false;
  if (deps_.editor) deps_.editor->set_closing(false);
  sync_menus_and_progress();
  co_return CloseDecision::AskCloseWithoutSaving;
}

Task<void> AppController::lock_vault_interactive() {
  // 1. Closing is claimed in the same hold as the checks, so a close
  // request meanwhile finds it set and leaves the lock alone.
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (session->composing_at_launch || window->closing || window->replace_in_progress ||
        window->sensitive_display_in_progress || !session->vault) {
      co_return;
    }
    window->closing = true;
  }

  // 2.
  stop_camera_qr_scan();
  if (deps_.dialogs) {
    deps_.dialogs->close_settings_window();
    deps_.dialogs->close_sensitive_window();
  }
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();

  // 3.
  sync_menus_and_progress();
  auto saving = save_pending_edits(false);
  const bool saved = co_await std::move(saving);

  // 4. Nothing is cleared: the vault stays open.
  if (!saved) {
    window_.lock()->closing = false;
    if (deps_.editor) deps_.editor->set_closing(false);
    sync_menus_and_progress();
    auto notice = show_notice(std::string(kLockFailedTitle), std::string(kLockFailedMessage));
    co_await std::move(notice);
    co_return;
  }

  // 5.1
  stop_sync_polling();
  if (deps_.relay) deps_.relay->stop();
  // 5.2 Under the vault-writer lock, so a save batch still being written
  // finishes before the vault it belongs to is dropped.
  {
    auto locking = lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    tear_down_unlocked_state();
  }
  // 5.3 No video of the locked vault stays readable, uploading or recording.
  media_.clear();
  forget_pending_unlocks();
  // 5.5 The page bootstraps again and shows the launch draft.
  if (deps_.editor) deps_.editor->set_closing(false);
  sync_menus_and_progress();
  if (deps_.editor) deps_.editor->reload_editor();
}

void AppController::tear_down_unlocked_state() {
  std::optional<TaskHandle<void>> publish;
  std::optional<core::VaultKey> key;  // wiped when released, after the lock
  {
    // The whole session ends in one hold of every owner it touches.
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    publish = std::exchange(sync->publish_task, std::nullopt);
    window->closing = false;
    window->opening_library = false;
    window->selected_note_id.reset();
    // The status line belongs to the session that ends: a reloaded page asks
    // for it again, and the next vault (the decoy, say) must not show it.
    window->status_message.reset();
    key = std::exchange(session->vault_key, std::nullopt);
    session->forget();
    sync->initial_syncing = false;
    sync->vault_sync_settings.reset();
    sync->sync_rerun.reset();
    sync->next_generation();   // a sync cycle still running leaves the controller alone
    sync->cancel_sync_runs();  // and stops at its next request: the bucket waits for no locked vault
  }
  forget_saved_notebook();  // no decoded notebook stays behind the lock
  note_bodies_.clear();     // nor the notes a page had still to fetch
  if (publish) publish->abort();
}

void AppController::forget_pending_unlocks() {
  (void)take_pending_pin_unlock();
  {
    std::optional<PendingRecoveryCheck> ended;  // released (its key wiped) after the lock
    std::lock_guard lock(recovery_mutex_);
    ended = std::exchange(pending_recovery_, std::nullopt);
  }
  std::lock_guard lock(settings_section_mutex_);
  settings_section_ = std::string(kSecuritySection);
}

}  // namespace quorin::desktop
