// SyncDriver: runs sync for the open vault. It requests and runs sync
// cycles (one at a time, with one merged rerun), applies their results to the
// vault and the page, debounces publishes after saves, polls while the main
// window has the focus, drives the relay client, keeps the sync settings and
// their file, and tells the windows sync's status. It also connects the open
// vault to a bucket from the settings window and reads, shows and imports
// pairing QR codes (with the camera scan and the sealed code whose PIN
// dialog is open, each behind a mutex of its own). Its state is the
// controller's SyncDriverState; it reaches the rest of the controller only
// through the parts it is made with (SyncDriverParts in
// controller/sync_control.hpp).
//
// Threads: every operation may be called from any thread or task; the state
// locks are held only for short checks and copies, never across a co_await.
// merge_sync_rerun and polling_interval_for are pure; connect_relay_callbacks
// is called once, at start-up, from the thread that creates the controller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pairing/pairing_payload.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/sync/notify_relay.hpp"
#include "core/sync/notify_relay_client.hpp"
#include "core/sync/sync_settings.hpp"
#include "desktop/controller/sync_clock.hpp"
#include "desktop/controller/sync_control.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/sync_run_result.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "platform/camera_qr_scanner.hpp"

namespace quorin::desktop {

class AppController;

// Polling while the relay is connected (it tells us of changes at once).
inline constexpr std::chrono::seconds kPollWhileRelayConnected{30};
// Polling within a minute of sync activity, and after it.
inline constexpr std::chrono::seconds kPollAfterRecentActivity{3};
inline constexpr std::chrono::seconds kPollWhenIdle{10};
// Activity younger than this (in whole seconds) counts as recent.
inline constexpr std::chrono::seconds kRecentSyncActivity{60};

// A sync request that arrives while a cycle runs, merged into the one rerun
// already recorded (or none): the rerun pulls when any request pulled, stays
// in the background only while no foreground pull asked, and is no opening
// pull (the vault it was for is open by now).
[[nodiscard]] SyncRequest merge_sync_rerun(const std::optional<SyncRequest>& recorded, const SyncRequest& request);

// The polling interval for the relay's state and the time since the last
// sync activity.
[[nodiscard]] std::chrono::steady_clock::duration polling_interval_for(
    core::sync::RelayClientState relay, std::chrono::steady_clock::duration since_activity);

// The relay notices for what a run or a fresh checkpoint uploaded: one per
// change object and, `with_checkpoints`, one per entry in the list of fresh
// checkpoints, so that the other devices move to a published fresh
// checkpoint at once instead of at their next poll. An entry's id is one no
// device has applied, so every listening device pulls, and a device of an
// older build treats it as a change it has not seen: it pulls too. An
// ordinary run's entries are not announced: the devices find them at their
// next run, and a run's notices name exactly the changes it published.
[[nodiscard]] std::vector<core::sync::Notice> relay_notices_for(const std::vector<UploadedObject>& uploaded,
                                                                bool with_checkpoints);

// Hands the relay client's pull requests and state changes to the
// controller's sync driver, each as a short task holding the controller only weakly.
void connect_relay_callbacks(const std::shared_ptr<AppController>& controller);

class SyncDriver final : public SyncControl {
 public:
  explicit SyncDriver(SyncDriverParts parts);
  SyncDriver(const SyncDriver&) = delete;
  SyncDriver& operator=(const SyncDriver&) = delete;

  // ---- cycles (sync_cycle.cpp) ----
  // Requests a sync cycle (pull: receive other devices' changes too;
  // opening: the vault was just opened or replaced; background: an
  // automatic pull merged around the open edit). Refused in the decoy role,
  // without sync settings of the open vault and while closing; merged into the one pending
  // rerun while a cycle runs. The new cycle's handle (true when its result
  // was applied to the vault it started with), or nothing.
  std::optional<TaskHandle<bool>> request_sync(SyncRequest request) override;
  // The Sync Now action.
  Task<void> sync_now();
  Task<void> wait_until_sync_idle() override;
  // Publishes the open vault's notebook as a fresh checkpoint that every
  // device moves to (the way out of a bucket that lost or damaged part of
  // the history), as a cycle of its own; its outcome on the sync status.
  // Ends at once without sync settings of the open main vault, while
  // closing or while the vault is replaced. Defined in fresh_checkpoint.cpp.
  Task<void> publish_fresh_checkpoint_interactive();

  // ---- the publish debounce, polling and the relay (sync_driver.cpp) ----
  void schedule_publish() override;
  void stop_sync_polling() override;
  void restart_sync_polling_if_needed() override;
  void note_sync_activity() override;
  // Starts, retargets or stops the relay client.
  void update_notify_relay();
  // The relay client's callbacks (see connect_relay_callbacks).
  void notify_relay_state_changed();
  void notify_relay_requested_pull();
  void sync_menus_and_progress() override;
  [[nodiscard]] std::string instant_sync_status_text();
  // Called whenever a publish is scheduled, with the role that was open.
  void set_publish_observer(std::function<void(core::VaultRole)> observer);
  // The self-test's hook: cancels the pending publish, the rerun and the
  // running cycle's application.
  void cancel_pending_publish_and_sync();

  // ---- the sync settings (sync_driver.cpp, sync_settings_file.cpp, sync_settings_changes.cpp) ----
  // Reads "sync-settings.json", then the older "folder-sync.json"; true when
  // a settings file of an obsolete kind was removed.
  bool load_sync_settings();
  // Adds a cycle's uploads to the bucket usage and saves the settings file,
  // unless the generation moved on.
  void record_uploaded_objects(const std::vector<UploadedObject>& uploaded, std::uint64_t generation);
  // Installs new sync settings: writes the sync settings file, then makes
  // them the ones in use and starts a new sync generation. The secret of the
  // vault the previous settings belonged to is deleted only after the file is
  // written, so a failed write leaves sync working as it was. Blocking (a
  // file write): call from a blocking job.
  [[nodiscard]] std::expected<void, std::string> persist_sync_state(core::sync::VaultSyncSettings settings);
  // The self-test's switch of sync: with settings, writes the sync settings
  // file (its error text is returned, nothing changed) and uses them; with
  // none, removes the file (a failure ignored) and stops using any. Either
  // way a cycle under way records nothing, and menus and progress follow.
  // Blocking (a file write).
  [[nodiscard]] std::expected<void, std::string> set_sync_state_for_self_test(
      std::optional<core::sync::VaultSyncSettings> settings);
  // Measures what the open vault's folder uses in its bucket and records it
  // with the sync settings (memory and file), unless the settings were
  // replaced or removed meanwhile; the usage card. A raised `cancel` ends
  // the measurement's requests (it then fails).
  Task<std::expected<UsageViewDto, std::string>> refresh_bucket_usage(core::s3::CancelFlag cancel = nullptr);
  // Measures the bucket usage again in the background (refresh_bucket_usage)
  // and shows it in an open settings window; a failed measurement keeps the
  // last figure. For uploads that counting cannot follow: a fresh checkpoint,
  // after which the bucket's older history no longer matches the running
  // count, and the video uploads, which go out beside the sync cycles. Any
  // thread, also one the runtime does not own (the upload thread); calls
  // while a measurement runs make it measure once more. Nothing starts after
  // the controller's shutdown, and a measurement under way then ends at its
  // next request, so the task never outlives the runtime's pools (whose
  // shutdown follows the controller's).
  void measure_bucket_usage_again() override;
  // Stores the relay setting ("off", the default relay or a custom URL) in
  // the sync settings file, then retargets the relay and polling; the
  // instant-sync card. Blocking only for the short file write.
  [[nodiscard]] std::expected<InstantSyncViewDto, std::string> save_notify_url(bool enabled,
                                                                               std::string_view custom_url);
  // Asks in the main window, then stops sync and polling, forgets the sync
  // settings and the bucket secrets of the configured and the open vault,
  // deletes the sync settings file and says "Sync disconnected". Nothing in
  // the bucket is deleted. Ends without a change unless confirmed, and in the decoy role.
  Task<void> disconnect_sync_interactive();

  // ---- what the windows are told (sync_status.cpp) ----
  // A sync step or outcome: the status line (styled as a failure when
  // `is_error`) and the sync status the settings window shows, which is
  // told at once when it is open.
  void set_sync_status(std::string text, bool is_error);
  // The main window's lasting sync notice; none takes it down.
  void set_sync_notice(std::optional<std::string> notice);
  // Sends the open settings window its sync status, usage and instant-sync cards.
  void push_settings_sync_status();
  // The instant-sync card of the settings window for the stored relay setting.
  [[nodiscard]] InstantSyncViewDto build_instant_sync_view(const core::sync::S3SyncConfig& config);
  void repeat_sync_notice() override;

  // ---- S3 set-up (s3_configuration.cpp) ----
  // The settings window's bucket set-up: the "configureS3" dialog, the bucket
  // check, then the secret, the sync settings and a first sync. Failures are
  // shown in a notice and on the status line; nothing is returned.
  Task<void> configure_s3_from_settings_interactive();
  // Whether the bucket answers a listing with `config` and the typed secret
  // (or, when blank, the saved one). Changes nothing.
  Task<std::expected<void, std::string>> test_s3_connection(core::sync::S3SyncConfig config,
                                                            core::SecretString typed_secret);

  // ---- reading a pairing QR code (pairing_qr_reading.cpp) ----
  // Starts the camera scan (stopping one that runs) whose previews,
  // detected pairing text and errors go to the main page; the scanner's
  // error text when it cannot start. Any thread.
  [[nodiscard]] std::expected<void, std::string> start_camera_qr_scan();
  // Stops the running scan, if any; never fails. Any thread, a scan callback too.
  void stop_camera_qr_scan() override;
  // The pairing text of a QR code in the image bytes; nothing when the image
  // holds none (or a code of another kind); the decoder's error text.
  Task<std::expected<std::optional<core::SecretString>, std::string>> decode_pairing_qr_image_bytes(core::Bytes bytes);
  // The file picker, then decode_pairing_qr_image_bytes of the chosen file;
  // nothing when the picker was closed, an error when the file holds no pairing code.
  Task<std::expected<std::optional<core::SecretString>, std::string>> choose_and_decode_qr_image();
  // The clipboard's image, then its text. Runs on the calling thread.
  [[nodiscard]] std::expected<core::SecretString, std::string> paste_pairing_qr_from_clipboard();
  // The "importPairingQr" dialog: the trimmed pairing text it answered, or
  // nothing. The camera scan is stopped whatever the answer.
  Task<std::optional<core::SecretString>> prompt_import_pairing_qr();
  // Reads a pairing text, asking for the PIN of a sealed one: the payload,
  // nothing when the PIN dialog was cancelled, or the codec's error text.
  Task<std::expected<std::optional<core::pairing::PairingPayload>, std::string>> decode_pairing_qr_with_pin_prompt(
      core::SecretString text);
  // Whether `pin` opens the sealed text whose PIN dialog is open.
  Task<std::expected<void, std::string>> validate_pairing_pin(core::SecretString pin);

  // ---- showing and importing a pairing QR code (pairing_qr_flows.cpp) ----
  // After the device owner's authentication, shows the open vault's pairing
  // code in the sensitive-material window until that session ends.
  Task<void> show_pairing_qr_interactive();
  // Takes the bucket settings of a pairing code of the open vault, after
  // checking the bucket; failures are shown in a notice and on the status line.
  Task<void> import_pairing_qr_when_unlocked_interactive();

  // The HTTP transport every sync run and bucket check uses.
  [[nodiscard]] const std::shared_ptr<core::s3::S3HttpTransport>& sync_transport() const { return sync_transport_; }

 private:
  // The controller (and this driver) kept alive for a task.
  [[nodiscard]] std::shared_ptr<SyncDriver> self();
  [[nodiscard]] SyncClock& sync_clock() { return *deps_.sync_clock; }

  // The task measure_bucket_usage_again starts: measures while measurements
  // are wanted (sync_settings_changes.cpp).
  static Task<void> usage_measuring_task(std::shared_ptr<SyncDriver> self);

  // The sync cycle that request_sync spawns, and its steps (sync_cycle.cpp).
  static Task<bool> sync_cycle_task(std::shared_ptr<SyncDriver> self, SyncRequest request, std::uint64_t generation);
  Task<bool> run_sync_cycle(SyncRequest request, std::uint64_t generation);
  // The last step of every cycle: clears the cycle's flags and starts the rerun.
  void finish_sync_cycle();
  // Takes the one cycle slot for work of its own (false while a cycle runs),
  // giving the generation it belongs to; finish_sync_cycle frees it.
  [[nodiscard]] bool claim_sync_cycle(std::uint64_t& generation);
  struct SyncCycleInputs;
  std::optional<SyncCycleInputs> sync_cycle_inputs(bool saved, std::uint64_t generation);
  // Asks the page to stop editing for a foreground pull; false ends the cycle.
  Task<bool> begin_foreground_pull(std::uint64_t generation);
  // Relay notices and known changes of a run; false when the generation moved on.
  bool tell_relay_about_run(const SyncRunResult& result, std::uint64_t generation);
  Task<void> apply_cycle_result(SyncRunResult result, core::Uuid vault_id, SyncRequest request,
                                std::uint64_t generation, bool same_vault);
  // One sync run of the given copies on the blocking pool; nothing when the job was lost.
  Task<std::optional<SyncRunResult>> run_sync_task(core::sync::VaultSyncSettings settings, core::NotebookVault vault,
                                                   core::VaultKey key, bool pull,
                                                   std::shared_ptr<const SyncedPayload> synced);
  // The cancel flag that sync runs starting now carry.
  [[nodiscard]] core::s3::CancelFlag current_sync_cancel();

  // Polling (sync_driver.cpp).
  // The relay client's state, read without any state lock.
  [[nodiscard]] core::sync::RelayClientState relay_state();
  // The polling interval that `relay` and the last activity imply; `sync` is held.
  [[nodiscard]] std::chrono::steady_clock::duration polling_interval_locked(const SyncDriverFields& sync,
                                                                            core::sync::RelayClientState relay);
  static Task<void> run_polling_loop(std::shared_ptr<SyncDriver> self, std::chrono::steady_clock::duration interval);
  struct PollDecision;
  // After one polling sleep: stop, restart with another interval, or pull.
  PollDecision poll_tick();

  // Applying results (apply_sync_results.cpp).
  // A pulling run's outcome on the status line, foreground or background: a
  // failure always shows (no success text stays standing over it); a
  // success shows when `show` is set or when a sync failure is on the line.
  void report_pull_failure(std::string text);
  void report_pull_success(std::string text, bool show);
  // What a publish-only run that succeeded may show: its own text, or the
  // failure of receiving, which it does not mend.
  [[nodiscard]] std::string publish_success_text(std::string text);
  // Applying a pulling run's result, and a publish-only run's.
  Task<void> apply_sync_result(SyncRunResult result, core::Uuid vault_id, std::uint64_t generation, bool can_reload,
                               bool background);
  Task<void> apply_sync_publish(SyncRunResult result, core::Uuid vault_id, std::uint64_t generation);
  // An idle run's result: nothing to write; the next run may start from
  // what it found while the vault still holds that payload.
  void apply_idle_result(const SyncRunResult& result, std::uint64_t generation, bool pull, bool shown);
  struct ApplyInputs;
  // A copy of the open vault when a result of `generation` for `vault_id` may still be applied.
  std::optional<core::NotebookVault> vault_for_apply(const core::Uuid& vault_id, std::uint64_t generation);
  bool still_applying_to(const core::Uuid& vault_id, std::uint64_t generation);
  // Writes `notebook` when it differs from `starting` and installs the
  // written vault while it is still the open one; the failure when writing
  // failed. A write refused by the size limit says so on the status line.
  Task<VaultWriteResult<void>> persist_applied_notebook(ApplyInputs& inputs, const core::NotebookState& starting,
                                                        core::NotebookState notebook);
  Task<void> show_taken_notes(const core::NotebookState& notebook, bool notes_differ, const core::Uuid& vault_id,
                              std::uint64_t generation);
  Task<void> offer_background_notes(ApplyInputs& inputs, const SyncRunResult& result, core::NotebookState local,
                                    const core::NotebookState& starting, const core::NotebookState& incoming,
                                    bool publish_matches);

  // The controller's pieces (see SyncDriverParts); the lock order of the
  // state owners is the controller's (LockRank).
  WindowState& window_;
  VaultSession& session_;
  SyncDriverState& sync_;
  SaveQueue& saves_;
  const HostDeps& deps_;
  const platform::AppPaths& paths_;
  const VaultStore& store_;
  Runtime& runtime_;
  std::shared_ptr<core::s3::S3HttpTransport> sync_transport_;
  SyncHost& host_;

  // The bucket set-up after the dialog: waits for saves, checks the bucket,
  // stores the secret and the settings; the error text of the step that failed.
  Task<std::expected<void, std::string>> configure_s3_steps(core::Uuid dialog_vault_id, core::sync::S3SyncConfig config,
                                                            core::SecretString secret);

  // Orders the writes and the removal of the sync settings file: each takes
  // the value to write under the sync lock and writes it after releasing
  // that lock (no disk write under the window's locks), so a disconnect that
  // removed the settings meanwhile removes the file after the write. Taken
  // before the state locks, never held across a suspension.
  std::mutex settings_file_mutex_;
  std::mutex observer_mutex_;
  std::function<void(core::VaultRole)> publish_observer_;  // guarded by observer_mutex_
  // The running camera QR scan; stopped outside the lock.
  std::mutex camera_scan_mutex_;
  std::unique_ptr<platform::CameraQrHandle> camera_scan_;  // guarded by camera_scan_mutex_
  // A sealed pairing text while its PIN dialog is open, for the PIN checks;
  // emptied on every way out of the flow that set it.
  std::mutex sealed_pairing_mutex_;
  std::optional<core::SecretString> pending_sealed_pairing_;  // guarded by sealed_pairing_mutex_
};

// The controller's sync driver.
[[nodiscard]] SyncDriver& sync_driver(AppController& controller);
// The same, for a flow the controller handed its SyncControl.
[[nodiscard]] SyncDriver& sync_driver(SyncControl& control);

}  // namespace quorin::desktop
