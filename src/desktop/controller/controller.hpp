// AppController: the one object that owns the open vault, its key and role,
// the unlock state, the save queue and the scheduling of background work.
//
// Created once at start-up and shared (std::shared_ptr) for the life of the
// process. Its main state lives behind one std::mutex that is held only for
// short sections: never across a co_await, never while calling the editor
// client, the dialog host, the relay client or the file system (except the
// one metadata read of menu_enable_state). Flows that replace the vault on
// disk also take the asynchronous vault-writer lock (lock_vault_writer) for
// copy -> change -> persist -> install, so no writer overwrites another's
// result; it is never held across wait_for_saves, a sync run, network I/O or
// a dialog. Methods may be called from any thread or task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/vault.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/menu/menu_state.hpp"
#include "desktop/runtime/async_mutex.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/sync/sync_run.hpp"
#include "platform/app_paths.hpp"

namespace quorin::desktop {

// Status-line texts of the save loop.
inline constexpr std::string_view kSavedLocally = "Saved locally";
inline constexpr std::string_view kSaveFailed = "Could not save notes. Your edits are still open.";

// The controller's main state; every field is read and written under the
// controller's state mutex.
struct ControllerState {
  std::optional<core::sync::VaultSyncSettings> vault_sync_settings;
  std::optional<TaskHandle<void>> publish_task;
  std::optional<TaskHandle<void>> poll_task;
  core::SecretBytes editor_payload;
  std::vector<EditorSaveItem> pending_saves;
  std::vector<OneShotSender<bool>> save_waiters;
  std::optional<core::NotebookVault> vault;
  std::optional<std::string> selected_note_id;
  std::optional<std::string> status_message;
  std::chrono::steady_clock::time_point last_sync_activity;
  std::chrono::steady_clock::duration poll_interval{};  // zero while no polling loop runs
  // Moves on with every start and stop of polling; a start whose loop is not
  // the latest one ends that loop instead of storing it.
  std::uint64_t poll_epoch = 0;
  std::uint64_t sync_generation = 0;
  std::optional<std::pair<bool, bool>> sync_rerun;  // (pull, background)
  bool composing_at_launch = false;
  bool opening_library = false;
  bool closing = false;
  bool window_focused = false;
  core::VaultRole role = core::VaultRole::Main;
  std::optional<core::VaultKey> vault_key;
  bool initial_syncing = false;
  bool replace_in_progress = false;
  bool sensitive_display_in_progress = false;
  bool sync_in_flight = false;
  bool sync_blocks_editing = false;
  bool sync_background = false;
  bool save_loop_running = false;

  // Sync counts as configured for the open vault only with settings of its own id.
  [[nodiscard]] bool sync_configured() const;
};

class AppController : public std::enable_shared_from_this<AppController> {
 public:
  // `composing_at_launch`: the main window starts with the launch draft.
  static std::shared_ptr<AppController> create(HostDeps deps, bool composing_at_launch, Runtime& runtime);

  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  [[nodiscard]] const HostDeps& deps() const { return deps_; }
  [[nodiscard]] const platform::AppPaths& paths() const { return paths_; }
  [[nodiscard]] Runtime& runtime() { return runtime_; }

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
                                       core::SecretBytes payload,
                                       std::optional<core::sync::VaultSyncSettings> sync_settings);
  // Seals `state` into an updated copy of `vault` and writes it to the role's
  // vault file; the controller state is not touched. Blocking: call from a
  // blocking job.
  [[nodiscard]] std::expected<core::NotebookVault, std::string> persist_vault_state_for_role(
      core::VaultRole role, const core::NotebookVault& vault, const core::VaultKey& key,
      const core::NotebookState& state);

  // Installs new sync settings: writes the sync settings file, then makes
  // them the controller's and starts a new sync generation. The secret of the
  // vault the previous settings belonged to is deleted only after the file is
  // written, so a failed write leaves sync working as it was. Blocking (a
  // file write): call from a blocking job. Defined in sync/sync_settings_file.cpp.
  [[nodiscard]] std::expected<void, std::string> persist_sync_state(core::sync::VaultSyncSettings settings);

  // The status line: kept, so a reloaded editor shows it again.
  void set_sync_message(std::string text);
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
  // How many callers wait for the queue to drain right now.
  [[nodiscard]] std::size_t save_waiter_count();

  // ---- the vault-writer lock ----
  Task<AsyncMutex::Guard> lock_vault_writer() { return vault_writer_.lock(); }
  // How many writers wait for the vault-writer lock right now.
  [[nodiscard]] std::size_t vault_writer_waiter_count() { return vault_writer_.waiter_count(); }

  // ---- sync driver (defined in desktop/sync/) ----
  // Requests a sync cycle (pull: receive other devices' changes too;
  // block_editing: the vault was just opened or replaced; background: an
  // automatic pull merged around the open edit). Refused in the decoy role,
  // without sync settings and while closing; merged into the one pending
  // rerun while a cycle runs. The new cycle's handle (true when its result
  // was applied to the vault it started with), or nothing.
  std::optional<TaskHandle<bool>> request_sync(bool pull, bool block_editing, bool background);
  // The last step of every cycle: clears the cycle's flags and starts the rerun.
  void finish_sync_cycle();
  // (Re)starts the one-second publish debounce.
  void schedule_publish();
  void stop_sync_polling();
  // Starts (or replaces) the polling loop and the relay when they should run.
  void restart_sync_polling_if_needed();
  // Records sync activity now; restarts polling when its interval changes.
  void note_sync_activity();
  // Starts, retargets or stops the relay client.
  void update_notify_relay();
  // The relay client's callbacks (see connect_relay_callbacks).
  void notify_relay_state_changed();
  void notify_relay_requested_pull();
  // The Sync Now action.
  Task<void> sync_now();
  // Completes once no sync cycle is in flight.
  Task<void> wait_until_sync_idle();
  [[nodiscard]] bool is_sync_in_flight();
  // Reads "sync-settings.json", then the older "folder-sync.json"; true when
  // a settings file of an obsolete kind was removed.
  bool load_sync_settings();
  // Adds a cycle's uploads to the bucket usage and saves the settings file,
  // unless the generation moved on.
  void record_uploaded_objects(const std::vector<UploadedObject>& uploaded, std::uint64_t generation);
  void sync_menus_and_progress();
  [[nodiscard]] MenuEnableState menu_enable_state();
  [[nodiscard]] std::string instant_sync_status_text();
  // One sync run of the given copies on the blocking pool; nothing when the job was lost.
  Task<std::optional<SyncRunResult>> run_sync_task(core::sync::VaultSyncSettings settings, core::NotebookVault vault,
                                                   core::VaultKey key, bool pull);
  // The first sync of a vault opened at launch: its final state, else its
  // state after publishing, nothing when the run gave neither, or the text
  // of a job that failed.
  Task<std::expected<std::optional<core::NotebookState>, std::string>> run_launch_sync(
      core::sync::VaultSyncSettings settings, core::NotebookVault vault, core::VaultKey key);
  // Applying a pulling run's result, and a publish-only run's.
  Task<void> apply_sync_result(SyncRunResult result, core::VaultKey key, core::Uuid vault_id, std::uint64_t generation,
                               bool can_reload, bool background);
  Task<void> apply_sync_publish(SyncRunResult result, core::VaultKey key, core::Uuid vault_id,
                                std::uint64_t generation);
  // The media uploads waiting at the end of a cycle; the media runtime is
  // not built yet, so there is nothing to start.
  void kick_media_uploads();
  // Self-test hooks: install settings (written to the file, or the file
  // removed) and move the generation on; cancel the pending publish, the
  // rerun and the running cycle's application.
  [[nodiscard]] std::expected<void, std::string> set_sync_state_for_self_test(
      std::optional<core::sync::VaultSyncSettings> settings);
  void cancel_pending_publish_and_sync();
  // Called whenever a publish is scheduled, with the role that was open; for tests.
  void set_publish_observer(std::function<void(core::VaultRole)> observer);

 private:
  AppController(HostDeps deps, bool composing_at_launch, Runtime& runtime);

  struct SaveBatchInput;
  struct SaveBatchJob;
  struct SaveLoopProgress {
    bool wrote = false;
    bool dropped_any = false;
    std::optional<core::VaultRole> last_role;  // of the last batch written
  };

  void spawn_save_loop();
  Task<void> run_save_loop();
  // The next batch to write, or nothing when the loop has ended (it then has
  // answered its waiters and set the status line).
  std::optional<SaveBatchInput> take_save_batch(SaveLoopProgress& progress);
  // Installs a written batch or puts a failed one back; false ends the loop.
  bool finish_save_batch(SaveLoopProgress& progress, SaveBatchJob job);
  using SaveWaiters = std::vector<OneShotSender<bool>>;
  // Clears the loop flag and takes every waiter, in the hold of the lock that
  // found the loop's end; releases the lock.
  SaveWaiters stop_save_loop(std::unique_lock<std::mutex>& lock);
  static void answer_save_waiters(SaveWaiters waiters, bool drained);
  // The sync cycle that request_sync spawns, and its steps (sync_cycle.cpp).
  static Task<bool> sync_cycle_task(std::shared_ptr<AppController> self, bool pull, bool block_editing, bool background,
                                    std::uint64_t generation);
  Task<bool> run_sync_cycle(bool pull, bool block_editing, bool background, std::uint64_t generation);
  struct SyncCycleInputs;
  std::optional<SyncCycleInputs> sync_cycle_inputs(bool saved, std::uint64_t generation);
  // Asks the page to stop editing for a foreground pull; false ends the cycle.
  Task<bool> begin_foreground_pull(std::uint64_t generation);
  // Relay notices and known changes of a run; false when the generation moved on.
  bool tell_relay_about_run(const SyncRunResult& result, std::uint64_t generation);
  Task<void> apply_cycle_result(SyncRunResult result, core::VaultKey key, core::Uuid vault_id, bool pull,
                                bool block_editing, bool background, std::uint64_t generation, bool same_vault);
  // Polling (sync_driver.cpp).
  // The relay client's state, read without the state lock.
  [[nodiscard]] core::sync::RelayClientState relay_state();
  // The polling interval that `relay` and the last activity imply; under the state lock.
  [[nodiscard]] std::chrono::steady_clock::duration polling_interval_locked(core::sync::RelayClientState relay);
  static Task<void> run_polling_loop(std::shared_ptr<AppController> self, std::chrono::steady_clock::duration interval);
  struct PollDecision;
  // After one polling sleep: stop, restart with another interval, or pull.
  PollDecision poll_tick();
  // Applying results (apply_sync_results.cpp).
  struct ApplyInputs;
  // A copy of the open vault when a result of `generation` for `vault_id` may still be applied.
  std::optional<core::NotebookVault> vault_for_apply(const core::Uuid& vault_id, std::uint64_t generation);
  bool still_applying_to(const core::Uuid& vault_id, std::uint64_t generation);
  // Writes `notebook` when it differs from `starting` and installs the
  // written vault while it is still the open one; false when writing failed.
  Task<bool> persist_applied_notebook(const ApplyInputs& inputs, const core::NotebookState& starting,
                                      const core::NotebookState& notebook);
  Task<void> show_taken_notes(const core::NotebookState& notebook, bool notes_differ, const core::Uuid& vault_id,
                              std::uint64_t generation);
  Task<void> offer_background_notes(const ApplyInputs& inputs, const SyncRunResult& result, core::NotebookState local,
                                    const core::NotebookState& starting, const core::NotebookState& incoming,
                                    bool publish_matches);
  [[nodiscard]] SyncClock& sync_clock() { return *deps_.sync_clock; }

  HostDeps deps_;
  platform::AppPaths paths_;
  Runtime& runtime_;

  std::mutex mutex_;
  ControllerState state_;

  std::mutex settings_section_mutex_;
  std::string settings_section_ = "security";

  AsyncMutex vault_writer_;

  std::mutex observer_mutex_;
  std::function<void(core::VaultRole)> publish_observer_;
};

}  // namespace quorin::desktop
