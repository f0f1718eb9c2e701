// AppController: the one object that callers reach for the open vault, its
// key and role, the unlock state, the save queue and the scheduling of
// background work. It delegates its state to four owners, each with its own
// lock and rules:
//
//   WindowState      closing, focus, the status line, the note to select,
//                    opening the library, replacing the vault, showing
//                    sensitive material                  (window_state.hpp)
//   VaultSession     the open vault, its key and role, the launch draft, the
//                    unlock configuration                (vault_session.hpp)
//   SyncDriverState  the sync settings, the generation, the cycle flags and
//                    the rerun, idle waiters, the publish debounce, polling,
//                    the last receive failure            (sync_driver_state.hpp)
//   SaveQueue        queued saves, their waiters, the loop flag (save_queue.hpp)
//
// Lock order: a section that needs several owners takes their guards in the
// order above (LockRank in owned_state.hpp; builds with assertions check it)
// and holds them together for the whole check-and-change. The invariants that
// span owners, each kept by holding the owners' locks together:
//   - "Sync is configured" (main role, an open vault, settings of its id):
//     session + sync driver.
//   - A sync cycle starts, a result is applied or a vault written by sync is
//     installed only while the window is not closing, the generation it
//     started with holds and the same vault is open: window + session + sync.
//   - A save is queued only while a vault and its key are open, tagged with
//     that vault's id and role; the loop takes a batch with a copy of the
//     vault it belongs to: session + save queue.
//   - Installing, replacing or locking a vault changes the session, the sync
//     settings and generation, and the window's flags in one hold: all three.
//   - The menus' enable state is one snapshot of window, session and sync.
//   - Closing, locking, replacing and revealing refuse each other: their
//     flags (window) are checked with the session in one hold.
// Feature folders change another owner's fields only through that owner's
// rules (VaultSessionFields::install, SyncDriverFields::vault_opened, ...).
//
// The locks are held only for short sections: never across a co_await, never
// while calling the editor client, the dialog host, the relay client or the
// file system (except the one metadata read of menu_enable_state). Flows that
// replace the vault on disk also take the asynchronous vault-writer lock
// (lock_vault_writer) for copy -> change -> persist -> install, so no writer
// overwrites another's result; it is never held across wait_for_saves, a sync
// run, network I/O or a dialog. Settings commands that load, change and save
// the unlock configuration (PINs, the decoy vault, biometrics) take the
// asynchronous unlock-settings lock for the whole change, so they never run
// at once.
//
// The vault flows (first run, unlock, recovery, wizard, PINs, decoy) are
// defined in desktop/vault_flows/, the settings window's state and commands
// in desktop/settings/, the sync driver (with the S3 set-up and reading
// pairing QR codes) in desktop/sync/. The PIN back-off, the pending PIN
// unlock, the pending recovery check and the settings section have small
// mutexes of their own, never held together with an owner's lock. Methods
// may be called from any thread or task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/pin.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/evernote_import_flow.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/media_control.hpp"
#include "desktop/controller/notebook_transaction.hpp"
#include "desktop/controller/owned_state.hpp"
#include "desktop/controller/pin_backoff.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/controller/sync_control.hpp"
#include "desktop/controller/sync_driver_state.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/sync_run_result.hpp"
#include "desktop/controller/vault_flow_types.hpp"
#include "desktop/controller/vault_session.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/controller/window_state.hpp"
#include "desktop/editor/editor_bridge_records.hpp"
#include "desktop/editor/menu_state.hpp"
#include "desktop/editor/note_body_handoff.hpp"
#include "desktop/runtime/async_mutex.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "platform/app_paths.hpp"

namespace quorin::testing {
class ControllerTestAccess;
}  // namespace quorin::testing

namespace quorin::desktop {

// What the main window does after the close flow's preparation.
enum class CloseDecision {
  CloseNow,               // every edit is on disk (or there was none): approve the close
  AskDiscardDraft,        // the launch draft holds a note: ask before losing it
  AskCloseWithoutSaving,  // edits could not be saved: ask before losing them
  Ignore,                 // a close is already under way, or the vault is being opened
};

// An attachment checked for saving: the name to offer and the decoded bytes.
struct AttachmentToSave {
  std::string file_name;
  core::Bytes bytes;
};

// A video note's video, which a vault export does not hold: the export keeps
// the note, while the video stays encrypted in the media folder and the bucket.
struct VideoOutsideExport {
  std::string note_title;
  std::string video_name;
  // Where the video is now: "on this device and in the S3 / R2 bucket", "on
  // this device only", "in the S3 / R2 bucket", ...
  std::string place;
};
// What the export from the menu says of the videos it leaves out: the notice
// before the save picker opens, and the status line once the file is written.
inline constexpr std::string_view kExportWithoutVideosTitle = "Videos are not part of the export";
[[nodiscard]] std::string export_videos_notice(const std::vector<VideoOutsideExport>& videos);
[[nodiscard]] std::string exported_without_videos_status(const std::vector<VideoOutsideExport>& videos);

class AppController : public std::enable_shared_from_this<AppController> {
 public:
  // `composing_at_launch`: the main window starts with the launch draft.
  static std::shared_ptr<AppController> create(HostDeps deps, bool composing_at_launch, Runtime& runtime);

  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  [[nodiscard]] const HostDeps& deps() const { return deps_; }
  [[nodiscard]] const platform::AppPaths& paths() const { return paths_; }
  [[nodiscard]] Runtime& runtime() { return runtime_; }
  // The one owner of the vault files: every read and write of them goes through it.
  [[nodiscard]] const VaultStore& vault_store() const { return store_; }

  // ---- state accessors ----
  [[nodiscard]] core::VaultRole active_role();
  [[nodiscard]] std::optional<core::NotebookVault> current_vault();
  [[nodiscard]] std::optional<core::VaultKey> current_vault_key();
  // The sync settings in use (of whichever vault they were configured for).
  [[nodiscard]] std::optional<core::sync::VaultSyncSettings> current_sync_settings();
  [[nodiscard]] bool is_composing_at_launch();
  [[nodiscard]] std::optional<std::string> current_status_message();
  [[nodiscard]] std::string settings_section();

  // Installs an unlocked vault in `role`; a decoy vault never keeps sync settings.
  void install_unlocked_vault_for_role(core::VaultRole role, core::NotebookVault vault, core::VaultKey key,
                                       std::optional<core::sync::VaultSyncSettings> sync_settings);
  // Seals `state` into an updated copy of `vault` and writes it to the role's
  // vault file; the controller state is not touched. Blocking: call from a
  // blocking job.
  [[nodiscard]] VaultWriteResult<core::NotebookVault> persist_vault_state_for_role(core::VaultRole role,
                                                                                   const core::NotebookVault& vault,
                                                                                   const core::VaultKey& key,
                                                                                   const core::NotebookState& state);

  // The status line: kept, so a reloaded editor shows it again.
  void set_sync_message(std::string text);
  // Sends the main window the lasting sync notice again, when there is one
  // (a reloaded page starts without it).
  void repeat_sync_notice();
  void set_window_focused(bool focused);
  void cancel_closing();
  // Checks a link from the editor before the shell opens it with the
  // system's default handler: "Invalid URL." or "Blocked unsupported URL scheme.".
  [[nodiscard]] std::expected<void, std::string> open_external_link(std::string_view link);
  // Closes the secondary windows, stops background activity and clears a
  // sensitive clipboard copy. Idempotent; waits for nothing.
  void shutdown();

  // ---- save queue ----
  // Queues an editor save; never blocks. Dropped without an open vault and key.
  void handle_save(nlohmann::json payload, bool incremental);
  // True once every queued save has reached the vault file. With `kick`, a
  // queue left behind by a failed pass is retried.
  Task<bool> wait_for_saves(bool kick);
  // The exit's wait: blocks the calling thread (never a task thread) until
  // every queued save has reached the vault file, retrying a failed pass
  // once, or until `limit` has passed. The error says which; the saves left
  // are then lost when the runtime stops.
  [[nodiscard]] std::expected<void, std::string> drain_saves_before_exit(std::chrono::steady_clock::duration limit);

  // ---- the vault-writer lock ----
  Task<AsyncMutex::Guard> lock_vault_writer() { return vault_writer_.lock(); }
  // ---- the unlock-settings lock: one change of the unlock configuration at a time ----
  Task<AsyncMutex::Guard> lock_unlock_settings() { return unlock_settings_writer_.lock(); }

  // ---- opening a vault without dialogs (self-test) ----
  // Creates the main vault with a fixture notebook when there is none, else
  // opens it with the key of the local unlock store; nothing when that key is
  // missing or does not open it. Never writes the unlock configuration.
  [[nodiscard]] VaultFlowResult prepare_existing_or_new_vault();
  // Whether a decrypted payload has a shape the editor can start from;
  // "Invalid vault payload structure." otherwise.
  [[nodiscard]] static std::expected<void, std::string> validate_initial_vault_data(
      std::span<const std::uint8_t> payload);

  // ---- the launch draft and opening the library ----
  // The editor page's start data: once every queued save is written, the
  // notes of the open vault as its file holds them now. With `bodies_later`
  // a notebook is listed without its bodies (listed_notebook.hpp), which wait
  // for the page in parts (take_note_bodies).
  Task<BootstrapPayload> bootstrap_editor(bool bodies_later = false);
  // Part `part` of the notes that the listing `handoff` left for the page,
  // once; kNoteBodiesGone when it is not there. The memory the listing used
  // is handed back once its last part is taken.
  [[nodiscard]] std::expected<core::SecretBytes, std::string> take_note_bodies(std::uint64_t handoff,
                                                                               std::uint64_t part);
  // Gives back, on the blocking pool, the memory that a vault-sized one-off
  // job (an unlock and the page's start) left free; see memory_hand_back.hpp.
  void hand_back_unused_memory_later();
  // The command editor_open_library: opens a vault, merges the launch draft
  // into it, installs it and reloads the editor. True when a vault was opened.
  Task<std::expected<bool, std::string>> open_library(nlohmann::json payload);

  // ---- the interactive vault flow ----
  // First run (create, import) or unlocking the existing vault; hands the
  // opened vault back without installing it.
  Task<VaultFlowResult> prepare_vault_interactive();
  // Shows a notice (an error notice unless told) in the main window and
  // waits until it is dismissed.
  Task<void> show_notice(std::string title, std::string message, bool is_error = true);

  // ---- unlock settings ----
  // The unlock configuration of `vault_id`; the default one when the file is
  // missing, unreadable or belongs to another vault. Never fails.
  [[nodiscard]] core::UnlockConfig load_unlock_config(const core::Uuid& vault_id);
  [[nodiscard]] std::expected<void, std::string> save_unlock_config(const core::UnlockConfig& config);
  // Deletes the biometric keys of the configuration's vaults (and `extra`); ignores failures.
  void clear_all_biometric_keys(const core::UnlockConfig& config, std::optional<core::Uuid> extra_vault_id);
  // Points biometric unlock at `target` in `config` (not saved: the caller
  // saves it, also after a failure, which leaves the target "none").
  [[nodiscard]] std::expected<void, std::string> apply_biometric_target_sync(core::UnlockConfig& config,
                                                                             const core::VaultKey& main_key,
                                                                             const core::VaultKey* decoy_key,
                                                                             core::BiometricTarget target,
                                                                             bool allow_password_fallback);
  // The derivation every PIN slot is made and opened with.
  [[nodiscard]] const core::PinKeyDeriver& pin_key_deriver() const;

  // ---- PIN login ----
  // The command dialog_login_pin: on success the opened vault waits in the
  // pending PIN unlock for the login dialog's "pin_verified".
  Task<std::expected<void, std::string>> login_with_pin(core::SecretString pin);
  // The command dialog_validate_pin_setup: refuses a decoy PIN that opens the main slot.
  Task<std::expected<void, std::string>> validate_decoy_pin_against_main(core::SecretString pin);
  // Takes the pending PIN unlock, leaving the slot empty.
  [[nodiscard]] std::optional<OpenedVault> take_pending_pin_unlock();

  // ---- recovery key of the open vault (settings window) ----
  // After the device owner has authenticated, shows the stored phrase (or
  // legacy code) and the fingerprint in the sensitive-material window; the
  // sensitive display flag is set from the start to the end, whatever the
  // outcome. Ends at once while another display runs, at the launch draft,
  // while closing, in the decoy role or without an unlocked vault.
  Task<void> reveal_recovery_key_interactive();
  // Asks for the saved recovery phrase (or legacy code) and confirms in a
  // notice that it opens the open main vault; a vault without a recovery
  // backup gets one from the phrase, written to its file. Shows nothing when
  // the dialog is left or the phrase is wrong; ends at once at the launch
  // draft, while closing, in the decoy role or without an unlocked vault.
  Task<void> verify_saved_recovery_key_interactive();

  // ---- recovery phrase ----
  // Asks for the recovery phrase of `vault` until the dialog closes; the key
  // and the trimmed phrase when it opened the vault (and, with
  // `expected_key`, matched it), else nothing.
  Task<std::optional<RecoveredKey>> recover_with_phrase_interactive(core::NotebookVault vault,
                                                                    RecoveryDialogTexts texts,
                                                                    std::optional<core::VaultKey> expected_key);
  // The command dialog_validate_recovery: checks one typed attempt against
  // the recovery dialog that is open.
  [[nodiscard]] std::expected<void, std::string> validate_recovery_input(std::string_view input);

  // ---- post-setup wizard, PINs and the decoy vault ----
  // Main PIN, optional decoy PIN, biometric target. True when completed,
  // false when the main-PIN dialog was left without a PIN.
  Task<std::expected<bool, std::string>> run_post_setup_wizard(core::NotebookVault vault, core::VaultKey key,
                                                               bool legacy_upgrade);
  // Asks for a main PIN until one is stored in `config` (and saved) or the
  // dialog is left.
  Task<std::expected<MainPinOutcome, std::string>> prompt_and_set_main_pin(core::UnlockConfig& config,
                                                                           core::VaultKey key, bool legacy_upgrade);
  // Creates the decoy vault file and puts its entry into `config` (not
  // saved); answers the decoy key.
  Task<std::expected<core::VaultKey, std::string>> create_decoy_vault_for_main(core::UnlockConfig& config,
                                                                               core::Uuid main_vault_id,
                                                                               core::VaultKey main_key,
                                                                               core::SecretString decoy_pin);

  // ---- the settings window ----
  [[nodiscard]] std::expected<SettingsStateDto, std::string> settings_state();
  void open_settings_window(std::string_view section);
  [[nodiscard]] bool can_replace_vault_now();
  Task<std::expected<void, std::string>> settings_change_pin(core::SecretString current_pin,
                                                             core::SecretString new_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_change_decoy_pin(core::SecretString new_decoy_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_enable_decoy(core::SecretString decoy_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_set_biometric(core::BiometricTarget target,
                                                                            bool allow_password_fallback);
  // Removes the decoy vault: its biometric key, its file and its entry in the
  // unlock configuration, in that order; "Decoy vault deleted" on the status line.
  Task<std::expected<SettingsStateDto, std::string>> settings_delete_decoy();

  // ---- closing the main window and locking (close_flow.cpp) ----
  // Clears an owned clipboard secret, then saves the page's unsaved edits
  // and waits for the save queue; answers what the window should do.
  Task<CloseDecision> prepare_close();
  // The menu's "Lock Vault": saves the page's edits, then returns to the
  // launch draft with no vault, key or sync settings, and reloads the page.
  Task<void> lock_vault_interactive();

  // ---- replacing the open vault (vault_replacement.cpp) ----
  // The menu's "Import Vault from File…": the picked vault becomes the open
  // one and the open one the previous vault.
  Task<void> import_vault_interactive();
  // The menu's "Restore Previous Vault…": the previous vault and the open one trade places.
  Task<void> restore_previous_vault_interactive();
  // Unlocks `incoming`, asks for confirmation, stops sync, drains the save
  // queue and writes the files so the replaced vault becomes the previous
  // vault; installs the new one and reloads the editor. Shows every outcome itself.
  Task<void> replace_vault_interactive(core::NotebookVault incoming, bool restoring);

  // ---- Evernote import (evernote_import_flow.cpp) ----
  // Adds the notes of the export at `path` that the open vault (main or
  // decoy) does not hold yet, writes the vault, hands the new notes to the
  // page and sets "Imported {} notes"; the error is the text to show
  // (kEvernoteImportCancelled when the import was cancelled). The page shows
  // the progress and stays readable; editing waits for the end.
  Task<std::expected<EvernoteImportResult, std::string>> import_evernote_from_path(std::filesystem::path path);
  // Cancels the running Evernote import, if any, while it reads the export:
  // nothing is written. Answers whether one was running.
  bool cancel_evernote_import();

  // ---- export and attachment checks (vault_export.cpp) ----
  // Writes an export copy of the open vault to `target` (blocking: call it
  // off the main thread); refuses the program's own files, links resolved.
  [[nodiscard]] std::expected<void, std::string> export_vault_to_path(const std::filesystem::path& target);
  // The video notes of the open main vault whose videos an export leaves
  // out, in note order, with where each video is; none in the decoy role or
  // without an unlocked vault. Blocking (decrypts the notebook and may ask
  // the bucket whether it holds a video).
  [[nodiscard]] std::vector<VideoOutsideExport> videos_outside_export();
  // The file name to offer for an attachment the editor wants to save, and its bytes.
  [[nodiscard]] std::expected<AttachmentToSave, std::string> validate_and_decode_attachment(std::string_view file_name,
                                                                                            std::string_view data_url);

  // ---- joining a synced vault (desktop/vault_flows/join_sync.cpp) ----
  // First run: fetches the vault a pairing code names from its bucket and
  // opens it with the code's key or, without one, the recovery phrase.
  Task<VaultFlowResult> join_via_pairing_qr_interactive();
  // Finds the vault in the bucket, reads its checkpoint and finishes the join.
  Task<VaultFlowResult> join_s3_sync_vault_interactive(core::sync::S3SyncConfig config,
                                                       core::SecretString typed_secret);
  // Asks for the synced vault's recovery phrase, then stores the secret, the
  // vault file and the sync settings, in that order. `seed` is the bucket's
  // checkpoint with digest `digest` in `epoch` (none: the vault folder's own);
  // the vault file holds it with a cursor seeded from it.
  Task<VaultFlowResult> complete_joined_vault_interactive(core::NotebookVault seed, std::string digest,
                                                          std::optional<std::string> epoch,
                                                          core::sync::S3SyncConfig config,
                                                          std::optional<core::sync::BucketStorageUsage> usage,
                                                          core::SecretString typed_secret);

  // ---- the sync driver (desktop/sync/sync_driver.hpp) ----
  // The driver; feature folders reach it as sync_driver(controller).
  [[nodiscard]] SyncControl& sync_control() { return *sync_driver_; }
  // The driver's operations the controller's own flows use, forwarded.
  std::optional<TaskHandle<bool>> request_sync(SyncRequest request);
  void schedule_publish();
  void stop_sync_polling();
  void restart_sync_polling_if_needed();
  void note_sync_activity();
  void sync_menus_and_progress();
  Task<void> wait_until_sync_idle();
  [[nodiscard]] MenuEnableState menu_enable_state();
  // ---- video notes (desktop/media/media_runtime.hpp) ----
  // The media runtime; feature folders reach it as media_runtime(controller).
  [[nodiscard]] MediaControl& media_control() { return *media_; }

 private:
  // Members that only tests reach (tests/support/controller_test_access.hpp).
  friend class ::quorin::testing::ControllerTestAccess;
  friend class VaultTransaction;

  // ---- the notebook transaction (notebook_transaction.hpp) ----
  // Takes the vault-writer lock and copies the vault and key while `change`
  // holds; nothing (the lock released) when it no longer does.
  Task<std::optional<VaultTransaction>> begin_vault_transaction(VaultChange change);
  // The same under the vault-writer lock `writer` already taken (after
  // drain_saves_and_lock_writer).
  [[nodiscard]] std::optional<VaultTransaction> vault_transaction_under(AsyncMutex::Guard writer, VaultChange change);
  // The open vault's id and role, for a change of whatever vault is open.
  [[nodiscard]] std::optional<VaultChange> open_vault_change();
  // Installs `written` when `change` still holds, in one hold of window,
  // session and sync; false otherwise.
  bool install_if_current(const VaultChange& change, core::NotebookVault written);
  [[nodiscard]] static bool vault_change_holds(const WindowFields& window, const VaultSessionFields& session,
                                               const SyncDriverFields& sync, const VaultChange& change);
  // How many callers wait for the save queue to drain right now.
  [[nodiscard]] std::size_t save_waiter_count();
  // How many writers wait for the vault-writer lock right now.
  [[nodiscard]] std::size_t vault_writer_waiter_count() { return vault_writer_.waiter_count(); }
  [[nodiscard]] bool is_sync_in_flight();

  AppController(HostDeps deps, bool composing_at_launch, Runtime& runtime);

  // The reveal flow's authentication and display, while the sensitive display flag is held.
  Task<void> reveal_recovery_material(core::NotebookVault vault, core::VaultKey key);
  // Gives the open main vault `vault_id` a recovery backup made from
  // `phrase`, written to its file; true once written.
  Task<bool> attach_recovery_backup(core::Uuid vault_id, core::SecretString phrase, core::VaultKey key);

  struct SaveBatchInput;
  struct SaveBatchJob;
  struct SaveLoopProgress {
    bool wrote = false;
    bool dropped_any = false;
    std::optional<core::VaultRole> last_role;      // of the last batch written
    std::optional<std::uint64_t> size_over_limit;  // of the last batch written
    bool buffers_to_release = false;               // a batch ran since the writer last released its buffers
  };

  void spawn_save_loop();
  Task<void> run_save_loop();
  // The next batch to write, or nothing: when the queue is empty and
  // `progress.buffers_to_release`, for the loop to release them and look
  // again; else the loop has ended (it then has answered its waiters and set
  // the status line).
  std::optional<SaveBatchInput> take_save_batch(SaveLoopProgress& progress);
  // Gives the writer's large spare buffers back to the system, keeping the
  // decoded notebook. Blocking.
  void release_save_buffers();
  // Installs a written batch or puts a failed one back; false ends the loop.
  bool finish_save_batch(SaveLoopProgress& progress, SaveBatchJob job);
  // Drops the save loop's kept notebook (another writer installed a vault,
  // or the vault was locked) and wipes its buffers. Never under a state
  // lock: it waits for a batch that is running.
  void forget_saved_notebook();
  // The recovery dialog in progress: the vault its phrase must open and,
  // when only verifying, the key it must yield.
  struct PendingRecoveryCheck {
    core::NotebookVault vault;
    std::optional<core::VaultKey> expected_key;
  };
  // Scope guards that empty the pending PIN unlock and the recovery check on
  // every way out of the flow that owns them (its task aborted included).
  class ClearPinUnlockGuard {
   public:
    explicit ClearPinUnlockGuard(AppController& controller) : controller_(controller) {}
    ClearPinUnlockGuard(const ClearPinUnlockGuard&) = delete;
    ClearPinUnlockGuard& operator=(const ClearPinUnlockGuard&) = delete;
    ~ClearPinUnlockGuard() { (void)controller_.take_pending_pin_unlock(); }

   private:
    AppController& controller_;
  };
  class ClearRecoveryGuard {
   public:
    explicit ClearRecoveryGuard(AppController& controller) : controller_(controller) {}
    ClearRecoveryGuard(const ClearRecoveryGuard&) = delete;
    ClearRecoveryGuard& operator=(const ClearRecoveryGuard&) = delete;
    ~ClearRecoveryGuard() {
      std::optional<PendingRecoveryCheck> ended;  // released (its key wiped) after the lock
      std::lock_guard lock(controller_.recovery_mutex_);
      ended = std::exchange(controller_.pending_recovery_, std::nullopt);
    }

   private:
    AppController& controller_;
  };
  // Tells the page it is closing, queues its unsaved edits as one snapshot and
  // waits for the save queue (retrying a failed pass). Edits the page cannot
  // report in time count as not saved (and are saved when they come).
  Task<bool> save_pending_edits();
  // The lock's teardown once every edit is on disk.
  void tear_down_unlocked_state();
  // A close or a lock that did not go through: the page is told it is no
  // longer closing, and the menus follow.
  void end_closing();
  // Drops the pending PIN unlock, the pending recovery check and the settings
  // window's requested section.
  void forget_pending_unlocks();
  // Stops sync before vault files change, and waits until no cycle runs.
  Task<void> stop_sync_for_replacement();
  // Waits for the save queue and takes the vault-writer lock with nothing
  // left to save; an empty guard when a save failed.
  Task<AsyncMutex::Guard> drain_saves_and_lock_writer();
  // Clears replace-in-progress and pushes the menus and progress.
  void abandon_replacement();
  // Moves the unlock configuration from the vault `old_id` to `new_id`.
  core::UnlockConfig carry_unlock_config_over(const core::Uuid& old_id, const core::VaultKey& old_key,
                                              const core::Uuid& new_id, const core::VaultKey& new_key);
  // The steps of replace_vault_interactive, in order (vault_replacement.cpp).
  struct Replacement;
  // 1. The open vault and its key, with the replace-in-progress claim;
  // nothing when a replacement may not start now.
  [[nodiscard]] std::optional<Replacement> begin_replacement(bool restoring);
  // 2. and 3. The incoming vault's key: the one kept for biometric unlock
  // (restore only), else from the recovery phrase; false when none.
  Task<bool> unlock_incoming(Replacement& replacement, const core::NotebookVault& incoming);
  // 4. and 5. The vault to install; an import keeps no sync position.
  Task<bool> open_incoming(Replacement& replacement, core::NotebookVault incoming);
  // 6. and 7. The user's confirmation.
  Task<bool> confirm_replacement(Replacement& replacement);
  // 8. to 16. Sync stopped, the saves drained and the files written; the
  // vault-writer lock while it goes on, an empty guard when it ended.
  Task<AsyncMutex::Guard> write_replacement_files(const Replacement& replacement);
  // 17. and 18. The unlock configuration carried over and the vault installed.
  Task<core::UnlockConfig> install_replacement(Replacement& replacement, AsyncMutex::Guard writer);
  // 19. to 21. A new main PIN when needed, the windows, and sync.
  Task<void> finish_replacement(const Replacement& replacement, core::UnlockConfig config);

  // Steps of the interactive flow (vault_flows/).
  Task<VaultFlowResult> first_run_interactive();
  Task<VaultFlowResult> create_vault_interactive(bool has_legacy_notes);
  Task<VaultFlowResult> import_first_vault_interactive();
  // The "joinSyncChoice" and "configureS3" dialogs, then the join they chose.
  Task<VaultFlowResult> join_sync_interactive();
  Task<VaultFlowResult> complete_first_run(OpenedVault opened);
  Task<VaultFlowResult> unlock_existing_vault(core::NotebookVault vault);
  Task<VaultFlowResult> login_loop(core::NotebookVault vault);
  // One pass of the login dialog: the flow's outcome, or nothing to show it again.
  Task<std::optional<VaultFlowResult>> login_pass(const core::NotebookVault& vault);
  Task<std::optional<VaultFlowResult>> recovery_from_login(const core::NotebookVault& vault);
  Task<std::optional<VaultFlowResult>> biometric_unlock(core::VaultRole role, core::Uuid vault_id);
  Task<VaultFlowResult> upgrade_to_pin_unlock(core::NotebookVault vault);
  // One pass of the main-PIN dialog: the outcome, or nothing to ask again.
  Task<std::optional<std::expected<MainPinOutcome, std::string>>> main_pin_attempt(core::UnlockConfig& config,
                                                                                   const core::VaultKey& key,
                                                                                   bool legacy_upgrade);
  // One pass of the decoy dialog: true once it ended (decoy_key set when a
  // decoy was made), false to ask again.
  Task<bool> decoy_pin_attempt(core::UnlockConfig& config, const core::NotebookVault& vault, const core::VaultKey& key,
                               std::optional<core::VaultKey>& decoy_key);
  Task<std::expected<bool, std::string>> wizard_decoy_step(core::UnlockConfig& config, const core::NotebookVault& vault,
                                                           const core::VaultKey& key,
                                                           std::optional<core::VaultKey>& decoy_key);
  Task<std::expected<void, std::string>> wizard_biometric_step(core::UnlockConfig& config,
                                                               const core::NotebookVault& vault,
                                                               const core::VaultKey& key,
                                                               std::optional<core::VaultKey> decoy_key);
  // The last steps of every join: stores the secret, writes `seed` as the
  // vault file (removing the secret again when that fails) and records the
  // sync settings; the error text of the step that failed.
  Task<std::expected<void, std::string>> store_joined_vault(const core::NotebookVault& seed,
                                                            core::sync::S3SyncConfig config,
                                                            std::optional<core::sync::BucketStorageUsage> usage,
                                                            core::SecretString secret, VaultWriteTexts texts);
  // Steps of opening the library.
  Task<std::expected<bool, std::string>> open_library_steps(nlohmann::json payload);
  Task<std::expected<OpenedVault, std::string>> merge_launch_draft(OpenedVault opened, core::Note draft);
  void install_opened_library(OpenedVault opened, const std::optional<std::string>& selected_note_id);
  void end_open_library();
  // The open vault, its key and role, copied for a flow that changes the
  // unlock settings: "Vault is locked." without an unlocked vault; with
  // `busy_refusal`, that text first in the decoy role, the launch draft or
  // while closing.
  struct UnlockedVaultCopy {
    core::NotebookVault vault;
    core::VaultKey key;
    core::VaultRole role;
  };
  [[nodiscard]] std::expected<UnlockedVaultCopy, std::string> copy_unlocked_vault(
      std::optional<std::string_view> busy_refusal);
  // Whether the decoy vault file exists.
  [[nodiscard]] bool decoy_vault_file_exists() const;

  HostDeps deps_;
  platform::AppPaths paths_;
  VaultStore store_;
  Runtime& runtime_;

  // The controller's state, each piece behind its owner's lock. A section
  // that needs several takes their guards in this order (LockRank) and holds
  // them together; see the invariants at the top of this file.
  WindowState window_;
  VaultSession session_;
  SyncDriverState sync_;
  SaveQueue saves_;

  std::mutex settings_section_mutex_;
  std::string settings_section_ = "security";

  // The HTTP transport of every sync run: HostDeps' when set, else one
  // libcurl transport whose handle pool (and open connections) lives as long
  // as the controller. Set at construction, never changed.
  std::shared_ptr<core::s3::S3HttpTransport> sync_transport_;

  AsyncMutex vault_writer_;
  AsyncMutex unlock_settings_writer_;
  // Video notes: the media store binding, caches, staged files, uploads and
  // the recorder; each member behind its own mutex (media/media_runtime.hpp).
  std::unique_ptr<MediaControl> media_;
  // The notes the page's last start left to fetch; dropped when the vault locks.
  NoteBodyHandoff note_bodies_;

  // The save loop's writer: its reused buffers and the notebook it wrote
  // last, so the next batch need not decrypt and parse the vault again. A
  // batch, or the write of an Evernote import, holds the mutex while it runs
  // (never together with a state owner's lock).
  std::mutex save_writer_mutex_;
  core::VaultWriter save_writer_;

  vault_flows::PinBackoff pin_backoff_;

  std::mutex pending_pin_mutex_;
  std::optional<OpenedVault> pending_pin_unlock_;  // guarded by pending_pin_mutex_

  std::mutex recovery_mutex_;
  std::optional<PendingRecoveryCheck> pending_recovery_;  // guarded by recovery_mutex_

  // The sync driver's link to the controller, and the driver. Declared last:
  // the driver refers to the members above and goes first.
  class SyncHostLink;
  std::unique_ptr<SyncHost> sync_host_;
  std::unique_ptr<SyncControl> sync_driver_;
};

}  // namespace quorin::desktop
