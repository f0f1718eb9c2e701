// The two flows that take the open notebook away from the user: closing the
// main window and locking the vault. Both first fetch the page's unsaved
// edits, save them and wait until they are on disk; only then do they tear
// anything down. A save that fails is never passed over silently: the close
// asks the user, the lock refuses with a notice.
#include "desktop/controller/controller.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kEditsUnreadable = "Could not read the latest edits";
constexpr std::string_view kSavingEdits = "Saving…";
constexpr std::string_view kLockFailedTitle = "Could not lock vault";
constexpr std::string_view kLockFailedMessage =
    "Your latest note edits could not be saved yet. Try again before locking.";

}  // namespace

Task<bool> AppController::save_pending_edits() {
  if (deps_.editor) deps_.editor->set_closing(true);
  // Handing a large notebook over and writing it can take many seconds on a
  // busy machine: the window says what it waits for instead of seeming frozen.
  set_sync_message(std::string(kSavingEdits));
  std::expected<EditorClient::PendingEdits, std::string> edits = EditorClient::PendingEdits::None;
  if (deps_.editor) {
    // The edits are queued where the page's answer arrives, in time or
    // after the request's limit: the page sends its later saves only once
    // the answer is delivered, so none of them is queued ahead of these
    // older edits, however late this task resumes.
    auto take = [weak = weak_from_this()](nlohmann::json handed) {
      auto self = weak.lock();
      if (!self) return false;
      // Edits with no vault to hold them would be dropped by the queue: that
      // must not pass for a successful save.
      if (!self->session_.lock()->unlocked()) return false;
      self->handle_save(std::move(handed), false);
      return true;
    };
    auto asking = deps_.editor->pending_edits(std::move(take));
    edits = co_await std::move(asking);
  }
  // Edits that could not be read may still be on their way: neither a close
  // nor a lock goes on without them.
  if (!edits) {
    set_sync_message(std::string(kEditsUnreadable));
    co_return false;
  }
  if (*edits == EditorClient::PendingEdits::NotQueued) co_return false;
  auto waiting = wait_for_saves(true);
  const bool saved = co_await std::move(waiting);
  co_return saved;
}

Task<CloseDecision> AppController::prepare_close() {
  // 1. A secret copied by the program leaves the clipboard whatever follows.
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();
  // An Evernote import still reading its export ends now: quitting never
  // waits for it with the vault key in memory.
  (void)cancel_evernote_import();

  // 2. A close that does not go through (its saves failed, an error
  //    escaped, its task ended) leaves the window as it was.
  bool composing = false;
  bool opening = false;
  bool already_closing = false;
  WindowState::FlagClaim closing;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (session->composing_at_launch()) {
      composing = true;
      opening = window->opening_library();
    } else if (window->closing()) {
      already_closing = true;
    } else {
      closing = window_.claim(window, WindowFlag::Closing, [this] { end_closing(); });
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
  auto saving = save_pending_edits();
  const bool saved = co_await std::move(saving);

  // 6. The window closes: the flag stays set until the process ends.
  if (saved) {
    closing.keep();
    if (deps_.dialogs) deps_.dialogs->close_settings_window();
    co_return CloseDecision::CloseNow;
  }
  // 7.
  closing.release();
  co_return CloseDecision::AskCloseWithoutSaving;
}

void AppController::end_closing() {
  if (deps_.editor) deps_.editor->set_closing(false);
  sync_menus_and_progress();
}

Task<void> AppController::lock_vault_interactive() {
  // 1. Closing is claimed in the same hold as the checks, so a close
  // request meanwhile finds it set and leaves the lock alone. A lock that
  // does not go through leaves the window as it was.
  WindowState::FlagClaim closing;
  bool importing = false;
  bool refused = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    importing = window->importing();
    refused = session->composing_at_launch() || window->closing() || window->replace_in_progress() ||
              window->sensitive_display_in_progress() || !session->vault();
    if (!refused) closing = window_.claim(window, WindowFlag::Closing, [this] { end_closing(); });
  }
  if (refused) {
    // The one refusal a person may not expect is said.
    if (importing) set_sync_message(std::string(kEvernoteImportRunning));
    co_return;
  }

  // 2.
  sync_driver_->stop_camera_qr_scan();
  if (deps_.dialogs) {
    deps_.dialogs->close_settings_window();
    deps_.dialogs->close_sensitive_window();
  }
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();

  // 3.
  sync_menus_and_progress();
  auto saving = save_pending_edits();
  const bool saved = co_await std::move(saving);

  // 4. Nothing is cleared: the vault stays open.
  if (!saved) {
    closing.release();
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
    tear_down_unlocked_state();  // clears closing with the rest of the session
    closing.keep();
  }
  // 5.3 No video of the locked vault stays readable, uploading or recording.
  media_->clear();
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
    // A sync cycle still running leaves the controller alone, and stops at
    // its next request: the bucket waits for no locked vault.
    publish = sync->end_session();
    window->end_session();
    key = session->forget();
  }
  forget_saved_notebook();  // no decoded notebook stays behind the lock
  note_bodies_.clear();     // nor the notes a page had still to fetch
  if (publish) publish->abort();
}

void AppController::forget_pending_unlocks() {
  vault_flows_->forget_pending_unlocks();
  settings_flows_->reset_settings_section();
}

}  // namespace quorin::desktop
