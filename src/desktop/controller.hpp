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
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/vault.hpp"
#include "desktop/async_mutex.hpp"
#include "desktop/host_deps.hpp"
#include "desktop/menu_state.hpp"
#include "desktop/save_queue.hpp"
#include "desktop/task_runtime.hpp"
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
  std::chrono::steady_clock::duration poll_interval{};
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

  // ---- sync driver (scheduling only; the sync run is not part of this build yet) ----
  void schedule_publish();
  void stop_sync_polling();
  void note_sync_activity();
  void sync_menus_and_progress();
  [[nodiscard]] MenuEnableState menu_enable_state();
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
  // The sync request a publish makes when its debounce ends.
  void publish_after_debounce();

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
