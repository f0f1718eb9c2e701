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
// asynchronous unlock-settings lock (UnlockSettings::lock) for the whole
// change, so they never run at once.
//
// The controller owns the flows that sit above it, each a class of its
// feature folder that reaches the controller only through a host interface
// of named operations and the state owners' own rules: the vault flows
// (first run, unlock, recovery, wizard, PINs, decoy; VaultFlowControl) in
// desktop/vault_flows/, the settings window's flows (SettingsControl) in
// desktop/settings/, the sync driver (with the S3 set-up and reading pairing
// QR codes; SyncControl) in desktop/sync/. The PIN back-off has a small mutex
// of its own, never held together with an owner's lock. Methods may be called
// from any thread or task.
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
#include "core/vault_usage.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/evernote_import_flow.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/media_control.hpp"
#include "desktop/controller/notebook_transaction.hpp"
#include "desktop/controller/owned_state.hpp"
#include "desktop/controller/pin_backoff.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/settings_control.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/controller/sync_control.hpp"
#include "desktop/controller/sync_driver_state.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/sync_run_result.hpp"
#include "desktop/controller/unlock_settings.hpp"
#include "desktop/controller/vault_flow_control.hpp"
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
  // ---- the unlock configuration file and its one-writer lock (unlock_settings.hpp) ----
  [[nodiscard]] UnlockSettings& unlock_settings() { return unlock_settings_; }

  // ---- the notes the editor page's start left for it (vault_flows/launch_library.cpp) ----
  // Part `part` of the notes that the listing `handoff` left for the page,
  // once, as soon as its parts are made; kNoteBodiesGone when it is not
  // there. The memory the listing used is handed back once its last part is
  // taken.
  [[nodiscard]] Task<std::expected<core::SecretBytes, std::string>> take_note_bodies(std::uint64_t handoff,
                                                                                     std::uint64_t part);
  // Gives back, on the blocking pool, the memory that a vault-sized one-off
  // job (an unlock and the page's start) left free; see memory_hand_back.hpp.
  void hand_back_unused_memory_later();

  // Shows a notice (an error notice unless told) in the main window and
  // waits until it is dismissed.
  Task<void> show_notice(std::string title, std::string message, bool is_error = true);

  // ---- the vault replacement's first check (vault_replacement.cpp) ----
  // Whether the open vault may be replaced now (import, restore): an
  // unlocked main vault, and nothing else in progress that keeps it out.
  [[nodiscard]] bool can_replace_vault_now();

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
  // ---- the vault flows (desktop/vault_flows/vault_flows.hpp) ----
  // Feature folders reach them as vault_flows_of(controller).
  [[nodiscard]] VaultFlowControl& vault_flow_control() { return *vault_flows_; }
  // ---- the settings window's flows (desktop/settings/settings_flows.hpp) ----
  // Feature folders reach them as settings_flows_of(controller).
  [[nodiscard]] SettingsControl& settings_control() { return *settings_flows_; }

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

  struct SaveBatchInput;
  struct SaveBatchJob;
  struct SaveLoopProgress {
    bool wrote = false;
    bool dropped_any = false;
    std::optional<core::VaultRole> last_role;      // of the last batch written
    std::optional<std::uint64_t> size_over_limit;  // of the last batch written
    std::optional<core::VaultUsage> nearly_full;   // of the last batch written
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
  // window's requested section (the vault flows' and the settings flows').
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

  // The HTTP transport of every sync run: HostDeps' when set, else one
  // libcurl transport whose handle pool (and open connections) lives as long
  // as the controller. Set at construction, never changed.
  std::shared_ptr<core::s3::S3HttpTransport> sync_transport_;

  AsyncMutex vault_writer_;
  UnlockSettings unlock_settings_;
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

  // The login's PIN back-off, which the settings window's PIN change obeys too.
  vault_flows::PinBackoff pin_backoff_;

  // The link through which the sync driver and the flows reach the
  // controller, then the driver, the vault flows and the settings window's
  // flows. Declared last: they refer to the members above and go first; the
  // settings flows use the vault flows, which use the driver.
  class HostLink;
  std::unique_ptr<HostLink> host_link_;
  std::unique_ptr<SyncControl> sync_driver_;
  std::unique_ptr<VaultFlowControl> vault_flows_;
  std::unique_ptr<SettingsControl> settings_flows_;
};

}  // namespace quorin::desktop
